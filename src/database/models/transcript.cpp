#include "database/models/transcript.h"

#include "database/connection.h"

namespace database::models {

Result<Transcript> Transcript::from_row(const Row& row) {
    Transcript t;
    t.id = TRY(row.get<std::string>("id"));
    t.meeting_id = TRY(row.get<std::string>("meeting_id"));
    t.transcript = TRY(row.get<std::string>("transcript"));
    t.timestamp = TRY(row.get<std::string>("timestamp"));
    t.summary = TRY(row.get<std::optional<std::string>>("summary"));
    t.action_items = TRY(row.get<std::optional<std::string>>("action_items"));
    t.key_points = TRY(row.get<std::optional<std::string>>("key_points"));
    t.audio_start_time = TRY(row.get<std::optional<double>>("audio_start_time"));
    t.audio_end_time = TRY(row.get<std::optional<double>>("audio_end_time"));
    t.duration = TRY(row.get<std::optional<double>>("duration"));
    t.speaker_id = TRY(row.get<std::optional<std::string>>("speaker_id"));
    t.sequence_id = TRY(row.get<std::optional<int64_t>>("sequence_id"));
    t.cleaned_text = TRY(row.get<std::optional<std::string>>("cleaned_text"));
    return t;
}

}  // namespace database::models
