#include "rag/chunking.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>
#include <algorithm>
#include <deque>

#include "database/dates.h"
#include "database/errors.h"
#include "database/pool.h"
#include "database/repositories/meeting_chunks.h"
#include "logging/log.h"
#include "utils/speaker_labels.h"
#include "utils/text.h"
#include "utils/uuid.h"

#include <nlohmann/json.hpp>

namespace rag::chunking {
namespace {

constexpr std::string_view kModule = "rag::chunking";

// The code point at `at` and the offset after it; invalid bytes read as U+FFFD.
UChar32 next_char(std::string_view text, int32_t& at) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, static_cast<int32_t>(text.size()),
            c);
    return c < 0 ? 0xFFFD : c;
}

bool is_white(UChar32 c) {
    return u_isUWhiteSpace(c);
}

// Words: maximal runs of non-white-space characters.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    int32_t start = -1;
    for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
        const int32_t here = at;
        const UChar32 c = next_char(text, at);
        if (is_white(c)) {
            if (start >= 0) words.push_back(text.substr(size_t(start), size_t(here - start)));
            start = -1;
        } else if (start < 0) {
            start = here;
        }
    }
    if (start >= 0) words.push_back(text.substr(size_t(start)));
    return words;
}

std::string join(const std::deque<std::string_view>& words) {
    std::string out;
    for (std::string_view w : words) {
        if (!out.empty()) out += ' ';
        out.append(w);
    }
    return out;
}

size_t joined_length(const std::deque<std::string_view>& words) {
    size_t n = 0;
    for (std::string_view w : words) n += w.size();
    return words.empty() ? 0 : n + words.size() - 1;
}

void split_long_sentence(std::string_view sentence, size_t limit, size_t overlap,
                         std::vector<std::string>& out) {
    std::string piece;
    std::deque<std::string_view> window;
    for (std::string_view word : split_words(sentence)) {
        if (!piece.empty() && piece.size() + word.size() + 1 > limit) {
            out.push_back(utils::trim(piece));
            piece = join(window);
            window.clear();
        }
        if (!piece.empty()) piece += ' ';
        piece.append(word);
        window.push_back(word);
        if (joined_length(window) > overlap) window.pop_front();
    }
    if (!piece.empty()) out.push_back(utils::trim(piece));
}

// The last whole sentences of `carry` that fit into `overlap` bytes (joining blanks not
// counted); a sentence that does not fit is passed over.
std::string shrink_carry(const std::string& carry, size_t overlap) {
    const std::vector<std::string> sentences = split_into_sentences(carry);
    std::string built;
    for (auto it = sentences.rbegin(); it != sentences.rend(); ++it) {
        if (built.size() + it->size() > overlap) continue;
        built = built.empty() ? *it : *it + " " + built;
    }
    return built;
}

}  // namespace

std::vector<std::string> split_into_sentences(std::string_view text) {
    std::vector<std::string> sentences;
    size_t begin = 0;
    const auto size = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < size;) {
        const UChar32 c = next_char(text, at);
        if (c != '.' && c != '!' && c != '?') continue;
        int32_t after = at;
        if (after < size) {
            int32_t probe = after;
            if (!is_white(next_char(text, probe))) continue;
        }
        // Take the white space that follows into the closed sentence.
        while (after < size) {
            int32_t probe = after;
            if (!is_white(next_char(text, probe))) break;
            after = probe;
        }
        std::string sentence = utils::trim(text.substr(begin, size_t(after) - begin));
        if (!sentence.empty()) sentences.push_back(std::move(sentence));
        begin = size_t(after);
        at = after;
    }
    if (begin < text.size()) {
        std::string rest = utils::trim(text.substr(begin));
        if (!rest.empty()) sentences.push_back(std::move(rest));
    }
    return sentences;
}

std::vector<std::string> chunk_text(std::string_view text, const ChunkConfig& config) {
    const size_t limit = config.chunk_size * 4;
    const size_t overlap = config.chunk_overlap * 4;
    const std::string trimmed = utils::trim(text);
    if (trimmed.empty()) return {};
    if (trimmed.size() <= limit) return {trimmed};

    std::vector<std::string> chunks;
    std::string current;
    std::string carry;
    for (const std::string& sentence : split_into_sentences(trimmed)) {
        if (sentence.size() > limit) {
            if (!current.empty()) chunks.push_back(utils::trim(current));
            current.clear();
            split_long_sentence(sentence, limit, overlap, chunks);
            carry.clear();
            continue;
        }
        if (current.size() + sentence.size() > limit) {
            chunks.push_back(utils::trim(current));
            current = carry;
            carry.clear();
        }
        if (!current.empty() && current.back() != ' ') current += ' ';
        current += sentence;
        if (!carry.empty()) carry += ' ';
        carry += sentence;
        if (carry.size() > overlap) carry = shrink_carry(carry, overlap);
    }
    if (!current.empty()) chunks.push_back(utils::trim(current));
    std::erase_if(chunks, [](const std::string& c) { return c.empty(); });
    return chunks;
}

std::vector<std::string> chunk_metadata(const std::vector<std::string>& chunks,
                                        const ChunkConfig& config) {
    const size_t overlap = config.chunk_overlap * 4;
    std::vector<std::string> out;
    size_t start = 0;
    for (const std::string& chunk : chunks) {
        const size_t end = start + chunk.size();
        out.push_back(fmt::format(R"({{"char_start":{},"char_end":{},"token_count_estimate":{}}})",
                                  start, end, chunk.size() / 4));
        start = end - std::min(overlap, chunk.size());
    }
    return out;
}

Result<std::string> fetch_transcript_text(const database::Pool& pool, std::string_view meeting_id) {
    auto connection = TRY(pool.acquire());
    auto segments_query = TRY(
        connection->prepare("SELECT speaker_id, transcript FROM transcripts WHERE meeting_id = ?1 "
                            "ORDER BY audio_start_time ASC"));
    TRY(segments_query.bind_all(meeting_id));
    const std::vector<utils::SpeakerSegment> segments =
        TRY(segments_query.fetch_all([](const database::Row& row) -> Result<utils::SpeakerSegment> {
            return utils::SpeakerSegment{TRY(row.get<std::optional<std::string>>("speaker_id")),
                                         TRY(row.get<std::string>("transcript"))};
        }));

    if (utils::has_speaker_labels(segments)) {
        auto names_query =
            TRY(connection->prepare("SELECT speaker_names FROM meetings WHERE id = ?1"));
        TRY(names_query.bind_all(meeting_id));
        const auto stored = TRY(names_query.fetch_optional(
            [](const database::Row& row) -> Result<std::optional<std::string>> {
                return row.get<std::optional<std::string>>("speaker_names");
            }));
        const auto names = utils::parse_speaker_names(stored ? *stored : std::nullopt);
        std::string labeled = utils::build_labeled_transcript(segments, names ? &*names : nullptr);
        if (!utils::is_blank(labeled)) {
            logging::info(kModule,
                          "Using speaker-labeled transcript ({} segments) for meeting_id: {}",
                          segments.size(), meeting_id);
            return labeled;
        }
    }

    auto full_query = TRY(
        connection->prepare("SELECT transcript_text FROM transcript_chunks WHERE meeting_id = ?1"));
    TRY(full_query.bind_all(meeting_id));
    auto full = TRY(full_query.fetch_optional(
        [](const database::Row& row) { return row.get<std::string>("transcript_text"); }));
    if (full) {
        logging::info(kModule, "Found transcript in transcript_chunks for meeting_id: {}",
                      meeting_id);
        return std::move(*full);
    }

    logging::info(kModule, "Fetching transcript segments from transcripts table for meeting_id: {}",
                  meeting_id);
    if (!segments.empty()) {
        std::string joined;
        for (size_t i = 0; i < segments.size(); ++i) {
            if (i > 0) joined += ' ';
            joined += segments[i].text;
        }
        logging::info(kModule, "Concatenated {} transcript segments for meeting_id: {}",
                      segments.size(), meeting_id);
        return joined;
    }
    logging::error(kModule, "No transcript found for meeting_id: {}", meeting_id);
    return error(database::errors::row_not_found());
}

Result<size_t> chunk_meeting(const database::Pool& pool, std::string_view meeting_id) {
    logging::info(kModule, "Starting chunking for meeting_id: {}", meeting_id);
    const std::string text = TRY(fetch_transcript_text(pool, meeting_id));
    if (text.empty()) {
        logging::warn(kModule, "No transcript text found for meeting_id: {}", meeting_id);
        return size_t{0};
    }
    logging::info(kModule, "Retrieved transcript ({} chars) for meeting_id: {}", text.size(),
                  meeting_id);
    const ChunkConfig config;
    const std::vector<std::string> chunks = chunk_text(text, config);
    logging::info(kModule, "Created {} text chunks for meeting_id: {}", chunks.size(), meeting_id);
    const std::vector<std::string> metadata = chunk_metadata(chunks, config);
    const std::string created_at = database::format_rfc3339(database::now_utc());
    std::vector<database::models::MeetingChunk> rows;
    rows.reserve(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        database::models::MeetingChunk row;
        row.id = utils::new_uuid();
        row.meeting_id = std::string(meeting_id);
        row.chunk_index = static_cast<int64_t>(i);
        row.text_content = chunks[i];
        row.metadata = metadata[i];
        row.created_at = created_at;
        rows.push_back(std::move(row));
    }
    TRY(database::repositories::MeetingChunksRepository::save_meeting_chunks(pool, meeting_id,
                                                                             rows));
    logging::info(kModule, "Successfully saved {} chunks for meeting_id: {}", rows.size(),
                  meeting_id);
    return rows.size();
}

}  // namespace rag::chunking
