#include "rag/search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "database/pool.h"
#include "database/repositories/meeting_chunks.h"
#include "logging/log.h"
#include "rag/embeddings.h"
#include "runtime/runtime.h"
#include "utils/text.h"

namespace rag::search {
namespace {

constexpr std::string_view kModule = "rag::search";

constexpr std::array<std::string_view, 62> kStopWords = {
    "a",     "an",    "and",  "are",  "as",  "at",   "be",   "by",   "for",    "from", "has",
    "he",    "in",    "is",   "it",   "its", "of",   "on",   "that", "the",    "to",   "was",
    "will",  "with",  "the",  "this", "but", "they", "have", "had",  "what",   "when", "where",
    "who",   "which", "why",  "how",  "all", "any",  "both", "each", "few",    "more", "most",
    "other", "some",  "such", "than", "too", "very", "can",  "just", "should", "now",  "does",
    "do",    "did",   "his",  "her",  "my",  "our",  "their"};

constexpr bool stop_words_fit() {
    for (std::string_view w : kStopWords)
        if (w.size() > 7) return false;
    return true;
}
static_assert(stop_words_fit(), "stop words are packed into 7 bytes and a length");

bool is_ascii_punctuation(UChar32 c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
}

bool is_separator(UChar32 c) {
    return c == '\'' || c == 0x2019 || (c >= 0 && (u_isUWhiteSpace(c) || is_ascii_punctuation(c)));
}

// is_separator for the 128 ASCII characters, read from the same rule once.
const std::array<bool, 128>& ascii_separators() {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> t{};
        for (UChar32 c = 0; c < 128; ++c) t[static_cast<size_t>(c)] = is_separator(c);
        return t;
    }();
    return table;
}

// A word of up to 8 bytes as one number: its bytes, then its length in the top byte, so
// that words differing only by trailing zero bytes stay apart.
constexpr size_t kPackedWord = 7;
uint64_t pack_word(std::string_view word) {
    uint64_t key = 0;
    std::memcpy(&key, word.data(), word.size());
    return key | uint64_t{word.size()} << 56;
}

bool is_stop_word(std::string_view word) {
    static const std::vector<uint64_t> sorted = [] {
        std::vector<uint64_t> keys;
        for (std::string_view w : kStopWords) keys.push_back(pack_word(w));
        std::sort(keys.begin(), keys.end());
        return keys;
    }();
    return word.size() <= kPackedWord &&
           std::binary_search(sorted.begin(), sorted.end(), pack_word(word));
}

// What BM25 needs of one document: its length in tokens and how often it holds each query
// token (by the query token's place).
struct DocumentStats {
    size_t length = 0;
    std::vector<float> counts;
};

DocumentStats stats_of(const std::vector<std::string>& document,
                       const std::vector<std::string>& query) {
    DocumentStats stats;
    stats.length = document.size();
    for (const auto& q : query)
        stats.counts.push_back(static_cast<float>(std::count(document.begin(), document.end(), q)));
    return stats;
}

// Document statistics of one search, computed once: per chunk its length and query token
// counts, the average length and the number of chunks holding each query token.
struct Corpus {
    std::vector<DocumentStats> documents;  // per chunk
    float average_length = 0;
    std::vector<float> frequency;  // per query token: chunks holding it

    Corpus(const std::vector<database::models::MeetingChunk>& chunks,
           const std::vector<std::string>& query)
        : frequency(query.size(), 0.0f) {
        size_t total = 0;
        for (const auto& chunk : chunks) {
            documents.push_back(stats_of(tokenize(chunk.text_content), query));
            total += documents.back().length;
            for (size_t q = 0; q < query.size(); ++q)
                if (documents.back().counts[q] > 0.0f) frequency[q] += 1.0f;
        }
        if (!chunks.empty())
            average_length = static_cast<float>(total) / static_cast<float>(chunks.size());
    }

    float score(const DocumentStats& document, float k1, float b) const {
        const auto n_docs = static_cast<float>(documents.size());
        const auto length = static_cast<float>(document.length);
        const float avgdl = documents.empty() ? length : average_length;
        float s = 0.0f;
        for (size_t q = 0; q < frequency.size(); ++q) {
            const float tf = document.counts[q];
            if (tf == 0.0f) continue;
            const float n = frequency[q];
            const float idf = std::log((n_docs - n + 0.5f) / (n + 0.5f) + 1.0f);
            s += idf * ((k1 + 1.0f) * tf) / (k1 * (1.0f - b + b * (length / avgdl)) + tf);
        }
        return s / (s + 2.0f);
    }
};

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
    // ASCII text lower-cases byte by byte, as the Unicode rules do for it.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lower;
    if (ascii) {
        lower.resize(text.size());
        std::transform(text.begin(), text.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    } else {
        lower = utils::to_lower_unicode(text);
    }
    const auto& separators = ascii_separators();
    std::vector<std::string> tokens;
    // A token is the text between two separators, so it is a range of `lower`.
    size_t piece = 0;
    auto flush = [&](size_t end) {
        const std::string_view word(lower.data() + piece, end - piece);
        if (word.size() >= 2 && !is_stop_word(word)) tokens.emplace_back(word);
    };
    const auto size = static_cast<int32_t>(lower.size());
    for (int32_t at = 0; at < size;) {
        const auto start = static_cast<size_t>(at);
        const auto byte = static_cast<unsigned char>(lower[start]);
        bool separator;
        if (byte < 0x80) {
            separator = separators[byte];
            ++at;
        } else {
            UChar32 c = 0;
            U8_NEXT(reinterpret_cast<const uint8_t*>(lower.data()), at, size, c);
            separator = is_separator(c);
        }
        if (separator) {
            flush(start);
            piece = static_cast<size_t>(at);
        }
    }
    flush(lower.size());
    return tokens;
}

float compute_bm25(const std::vector<std::string>& query_tokens, std::string_view chunk_text,
                   const std::vector<database::models::MeetingChunk>& chunks, float k1, float b) {
    return Corpus(chunks, query_tokens).score(stats_of(tokenize(chunk_text), query_tokens), k1, b);
}

std::vector<SearchResult> score_chunks(const std::vector<float>& query_vector,
                                       std::string_view query,
                                       const std::vector<database::models::MeetingChunk>& chunks,
                                       const SearchConfig& config) {
    std::vector<std::string> query_tokens;
    std::optional<Corpus> corpus;
    if (config.hybrid) {
        query_tokens = tokenize(query);
        corpus.emplace(chunks, query_tokens);
    }
    std::vector<SearchResult> results;
    size_t skipped = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto& chunk = chunks[i];
        if (!chunk.embedding) {
            ++skipped;
            continue;
        }
        auto vector = embeddings::deserialize_embedding(*chunk.embedding);
        if (!vector) {
            logging::error(kModule, "Failed to deserialize embedding for chunk {} (index {}): {}",
                           chunk.id, chunk.chunk_index, vector.error());
            ++skipped;
            continue;
        }
        if (vector->size() != query_vector.size()) {
            logging::error(kModule,
                           "Skipping chunk {} (index {}): its embedding has {} values, the "
                           "query's {}",
                           chunk.id, chunk.chunk_index, vector->size(), query_vector.size());
            ++skipped;
            continue;
        }
        SearchResult r;
        r.vector_score = dot(query_vector, *vector);
        if (config.hybrid) {
            r.bm25_score = corpus->score(corpus->documents[i], config.bm25_k1, config.bm25_b);
            r.score = config.vector_weight * r.vector_score +
                      (1.0f - config.vector_weight) * r.bm25_score;
        } else {
            r.score = r.vector_score;
        }
        if (!(r.score >= config.min_score)) continue;  // below the threshold, or not a number
        r.chunk = chunk;
        results.push_back(std::move(r));
    }
    if (skipped > 0)
        logging::warn(kModule, "Skipped {} chunks without embeddings for meeting_id: {}", skipped,
                      chunks.front().meeting_id);
    return results;
}

runtime::Task<Result<std::vector<SearchResult>>> search_meeting(const database::Pool& pool,
                                                                std::string meeting_id,
                                                                std::string query,
                                                                std::optional<SearchConfig> given) {
    const SearchConfig config = given.value_or(SearchConfig{});
    logging::info(kModule, "Starting vector search for meeting_id: {} (query of {} bytes)",
                  meeting_id, query.size());
    auto embedded = co_await embeddings::generate_single_embedding_onnx(
        query, std::string(embeddings::kQueryPrefix));
    const std::vector<float> query_vector = CO_TRY(std::move(embedded));
    logging::info(kModule, "Generated query embedding ({} dimensions)", query_vector.size());

    auto read = [&pool, meeting_id] {
        return database::repositories::MeetingChunksRepository::get_meeting_chunks(pool,
                                                                                   meeting_id);
    };
    auto chunks = co_await runtime::spawn_blocking(std::move(read));
    if (!chunks) co_return error("Database error: " + chunks.error());
    if (chunks->empty()) {
        logging::warn(kModule, "No chunks found for meeting_id: {}", meeting_id);
        co_return std::vector<SearchResult>{};
    }
    logging::info(kModule, "Loaded {} chunks for meeting_id: {}", chunks->size(), meeting_id);

    if (config.hybrid)
        logging::info(kModule,
                      "Hybrid search enabled (vector weight: {:.1f}%, BM25 weight: {:.1f}%)",
                      100.0f * config.vector_weight, 100.0f * (1.0f - config.vector_weight));
    else
        logging::info(kModule, "Pure vector search mode");
    std::vector<SearchResult> results = score_chunks(query_vector, query, *chunks, config);
    std::stable_sort(
        results.begin(), results.end(),
        [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
    if (results.size() > config.top_k) results.resize(config.top_k);
    if (results.empty()) {
        logging::warn(kModule, "No chunks above similarity threshold ({}) for meeting_id: {}",
                      config.min_score, meeting_id);
    } else {
        logging::info(kModule,
                      "Found {} relevant chunks (scores: {:.3f} to {:.3f}) for meeting_id: {}",
                      results.size(), results.front().score, results.back().score, meeting_id);
    }
    co_return results;
}

}  // namespace rag::search
