#pragma once

#include <optional>
#include <string>

#include "database/dates.h"
#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `meetings` row, without the columns the repositories read on their own
// (status, processing_error, auto_summary_state, speaker_names).
struct MeetingModel {
    std::string id;
    std::string title;
    DateTimeUtc created_at;
    DateTimeUtc updated_at;
    std::optional<std::string> folder_path;
    std::optional<std::string> folder_id;
    std::optional<std::string> tags;  // JSON array text, not parsed here
    bool title_user_set = false;
    std::optional<std::string> template_id;
    bool is_private = true;
    std::optional<std::string> transcription_mode;

    [[nodiscard]] static Result<MeetingModel> from_row(const Row& row);
};

}  // namespace database::models
