#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

namespace database::repositories {

// One segment handed to add_transcripts_to_meeting (the meeting library's segment).
struct TranscriptSegment {
    std::string text;
    std::string timestamp;
    std::optional<double> audio_start_time;
    std::optional<double> audio_end_time;
    std::optional<double> duration;
    std::optional<int64_t> sequence_id;
    std::optional<std::string> speaker_id;
    std::optional<std::string> word_timestamps;  // JSON text
    std::optional<std::string> cleaned_text;
};

// One search hit: a segment that matched, with its meeting.
struct TranscriptSearchResult {
    std::string id;  // the meeting id
    std::string title;
    std::string match_context;
    std::string timestamp;  // [MM:SS] of the segment's start, or [--:--]
};
// Keys id, title, matchContext, timestamp.
nlohmann::ordered_json to_json(const TranscriptSearchResult& result);

// The segments of meetings' transcripts in `transcripts`; stateless.
// Thread-safety: any thread.
class TranscriptsRepository {
public:
    // Saves the segments in one transaction with fresh "transcript-{uuid}" ids, or none; a
    // segment whose sequence id the meeting already holds (a batch sent again) is skipped.
    // Returns how many rows were stored.
    // Errors: "encountered unexpected or invalid data: meeting_id cannot be empty", or
    // the failed insert's error (for example a repeated sequence id).
    [[nodiscard]] static Result<size_t> add_transcripts_to_meeting(
        const Pool& pool, std::string_view meeting_id,
        const std::vector<TranscriptSegment>& segments);
    // Every segment containing the query, case-insensitively (Unicode lower case on both sides).
    // The query's % and _ match themselves; a blank query gives nothing.
    [[nodiscard]] static Result<std::vector<TranscriptSearchResult>> search_transcripts(
        const Pool& pool, std::string_view query);
    // Up to 100 characters either side of the first match, with "..." where text was cut;
    // the first 200 characters when the query does not occur.
    static std::string get_match_context(std::string_view text, std::string_view query);
    // Sets cleaned_text of one segment; the raw text and updated_at stay.
    [[nodiscard]] static Result<void> update_transcript_cleaned_text(const Pool& pool,
                                                                     std::string_view meeting_id,
                                                                     int64_t sequence_id,
                                                                     std::string_view cleaned_text);
};

// "[MM:SS]" from seconds (rounded down, negative as 0); "[--:--]" when absent.
std::string format_segment_time(std::optional<double> seconds);

// The one `transcript_chunks` row of a meeting: its whole transcript as summarised.
// Thread-safety: any thread.
class TranscriptChunksRepository {
public:
    // Inserts or replaces the meeting's row; created_at is now.
    [[nodiscard]] static Result<void> save_transcript_data(
        const Pool& pool, std::string_view meeting_id, std::string_view transcript_text,
        std::string_view model, std::string_view model_name, int32_t chunk_size, int32_t overlap);
};

}  // namespace database::repositories
