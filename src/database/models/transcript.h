#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "database/forward.h"
#include "result.h"

namespace database::models {

// One `transcripts` row: a segment of a meeting's transcript.
struct Transcript {
    std::string id;
    std::string meeting_id;
    std::string transcript;  // raw text, never overwritten by cleaning
    std::string timestamp;   // display time as the writer gave it
    std::optional<std::string> summary;
    std::optional<std::string> action_items;
    std::optional<std::string> key_points;
    std::optional<double> audio_start_time;
    std::optional<double> audio_end_time;
    std::optional<double> duration;
    std::optional<std::string> speaker_id;
    std::optional<int64_t> sequence_id;
    std::optional<std::string> cleaned_text;

    [[nodiscard]] static Result<Transcript> from_row(const Row& row);
};

}  // namespace database::models
