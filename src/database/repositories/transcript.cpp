#include "database/repositories/transcript.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "database/detail/log.h"
#include "database/errors.h"
#include "database/pool.h"
#include "utils/text.h"
#include "utils/uuid.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::transcript";

// Code points of a UTF-8 text; invalid bytes become U+FFFD.
std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> points;
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        UChar32 c;
        U8_NEXT(text.data(), at, int32_t(text.size()), c);
        points.push_back(c < 0 ? 0xFFFD : c);
    }
    return points;
}

std::string utf8(const std::vector<UChar32>& points, size_t begin, size_t end) {
    std::string text;
    for (size_t i = begin; i < end; ++i) {
        char buffer[4];
        int32_t length = 0;
        UBool failed = false;
        U8_APPEND(buffer, length, 4, points[i], failed);
        // Every point came from U8_NEXT or is U+FFFD, so each fits; a point that did not
        // would be left out rather than cut.
        if (!failed) text.append(buffer, size_t(length));
    }
    return text;
}

// Escapes LIKE's wildcards so that the query matches literally (ESCAPE '\').
std::string like_literal(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

nlohmann::ordered_json to_json(const TranscriptSearchResult& result) {
    nlohmann::ordered_json out;
    out["id"] = result.id;
    out["title"] = result.title;
    out["matchContext"] = result.match_context;
    out["timestamp"] = result.timestamp;
    return out;
}

std::string format_segment_time(std::optional<double> seconds) {
    if (!seconds) return "[--:--]";
    double whole = std::floor(*seconds);
    long long total = whole > 0 ? (long long)whole : 0;
    return fmt::format("[{:02}:{:02}]", total / 60, total % 60);
}

Result<size_t> TranscriptsRepository::add_transcripts_to_meeting(
    const Pool& pool, std::string_view meeting_id, const std::vector<TranscriptSegment>& segments) {
    if (utils::is_blank(meeting_id))
        return error(errors::invalid_data("meeting_id cannot be empty"));
    if (segments.empty()) {
        detail::log_info(kTarget, "No transcripts to add for meeting {} (valid empty array)",
                         meeting_id);
        return size_t(0);
    }
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(Transaction::begin(*connection));
    size_t stored = 0;
    for (const auto& segment : segments) {
        auto inserted = connection->execute(
            "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, "
            "audio_end_time, duration, speaker_id, word_timestamps, sequence_id, cleaned_text) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
            "ON CONFLICT (meeting_id, sequence_id) DO NOTHING",
            "transcript-" + utils::new_uuid(), meeting_id, segment.text, segment.timestamp,
            segment.audio_start_time, segment.audio_end_time, segment.duration, segment.speaker_id,
            segment.word_timestamps, segment.sequence_id, segment.cleaned_text);
        if (!inserted) {
            detail::log_error(kTarget, "Failed to save transcript segment for meeting {}: {}",
                              meeting_id, inserted.error());
            TRY(transaction.rollback());
            return error(inserted.error());
        }
        stored += size_t(*inserted);
    }
    TRY(transaction.commit());
    if (stored < segments.size()) {
        detail::log_info(kTarget, "Skipped {} segment(s) already stored for meeting {}",
                         segments.size() - stored, meeting_id);
    }
    detail::log_info(kTarget, "Successfully saved {} transcript segments for meeting {}", stored,
                     meeting_id);
    return stored;
}

Result<std::vector<TranscriptSearchResult>> TranscriptsRepository::search_transcripts(
    const Pool& pool, std::string_view query) {
    std::vector<TranscriptSearchResult> results;
    if (utils::is_blank(query)) return results;
    std::string pattern = "%" + like_literal(utils::to_lower_unicode(query)) + "%";
    auto connection = TRY(pool.acquire());
    auto statement =
        TRY(connection->prepare("SELECT m.id AS id, m.title AS title, t.transcript AS transcript, "
                                "t.audio_start_time AS audio_start_time FROM transcripts t "
                                "JOIN meetings m ON m.id = t.meeting_id "
                                "WHERE unicode_lower(t.transcript) LIKE ?1 ESCAPE '\\'"));
    TRY(statement.bind_all(pattern));
    while (TRY(statement.step())) {
        auto row = statement.row();
        auto text = TRY(row.get<std::string>("transcript"));
        results.push_back(
            {TRY(row.get<std::string>("id")), TRY(row.get<std::string>("title")),
             get_match_context(text, query),
             format_segment_time(TRY(row.get<std::optional<double>>("audio_start_time")))});
    }
    return results;
}

std::string TranscriptsRepository::get_match_context(std::string_view text,
                                                     std::string_view query) {
    // Simple (one-to-one) lower-casing keeps positions in the lowered text equal to
    // positions in the stored text, so the window always falls between characters.
    auto points = code_points(text);
    auto needle = code_points(query);
    std::vector<UChar32> lowered(points.size());
    for (size_t i = 0; i < points.size(); ++i) lowered[i] = u_tolower(points[i]);
    for (auto& c : needle) c = u_tolower(c);
    auto found = std::search(lowered.begin(), lowered.end(), needle.begin(), needle.end());
    if (found == lowered.end() || needle.empty()) {
        return utf8(points, 0, std::min<size_t>(200, points.size()));
    }
    size_t start = size_t(found - lowered.begin());
    size_t end = start + needle.size();
    size_t window_start = start > 100 ? start - 100 : 0;
    size_t window_end = std::min(end + 100, points.size());
    std::string context = start > 100 ? "..." : "";
    context += utf8(points, window_start, window_end);
    if (end + 100 < points.size()) context += "...";
    return context;
}

Result<void> TranscriptsRepository::update_transcript_cleaned_text(const Pool& pool,
                                                                   std::string_view meeting_id,
                                                                   int64_t sequence_id,
                                                                   std::string_view cleaned_text) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "UPDATE transcripts SET cleaned_text = ?1 WHERE meeting_id = ?2 AND sequence_id = ?3",
        cleaned_text, meeting_id, sequence_id));
    return {};
}

Result<void> TranscriptChunksRepository::save_transcript_data(
    const Pool& pool, std::string_view meeting_id, std::string_view transcript_text,
    std::string_view model, std::string_view model_name, int32_t chunk_size, int32_t overlap) {
    detail::log_info("database::repositories::transcript_chunk",
                     "Saving transcript data to transcript_chunks for meeting_id: {}", meeting_id);
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, "
        "chunk_size, overlap, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(meeting_id) DO UPDATE SET transcript_text = excluded.transcript_text, "
        "model = excluded.model, model_name = excluded.model_name, "
        "chunk_size = excluded.chunk_size, overlap = excluded.overlap, "
        "created_at = excluded.created_at",
        meeting_id, transcript_text, model, model_name, int64_t(chunk_size), int64_t(overlap),
        format_rfc3339(now_utc())));
    return {};
}

}  // namespace database::repositories
