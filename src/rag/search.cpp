#include "rag/search.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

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

bool is_ascii_punctuation(UChar32 c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
}

// Document statistics of one search, computed once: token lists, the average length and the
// document frequency of each query token.
struct Corpus {
    std::vector<std::vector<std::string>> tokens;  // per chunk
    float average_length = 0;
    std::map<std::string, float, std::less<>> frequency;  // query token -> chunks holding it

    Corpus(const std::vector<database::models::MeetingChunk>& chunks,
           const std::vector<std::string>& query) {
        size_t total = 0;
        for (const auto& q : query) frequency.emplace(q, 0.0f);
        for (const auto& chunk : chunks) {
            tokens.push_back(tokenize(chunk.text_content));
            total += tokens.back().size();
            for (auto& [q, n] : frequency)
                if (std::find(tokens.back().begin(), tokens.back().end(), q) != tokens.back().end())
                    n += 1.0f;
        }
        if (!chunks.empty())
            average_length = static_cast<float>(total) / static_cast<float>(chunks.size());
    }

    float score(const std::vector<std::string>& query, const std::vector<std::string>& document,
                float k1, float b) const {
        const auto n_docs = static_cast<float>(tokens.size());
        const auto length = static_cast<float>(document.size());
        const float avgdl = tokens.empty() ? length : average_length;
        float s = 0.0f;
        for (const auto& q : query) {
            const auto tf = static_cast<float>(std::count(document.begin(), document.end(), q));
            if (tf == 0.0f) continue;
            auto known = frequency.find(q);
            const float n = known != frequency.end() ? known->second : 0.0f;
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
    const std::string lower = utils::to_lower_unicode(text);
    std::vector<std::string> tokens;
    std::string piece;
    auto flush = [&] {
        if (piece.size() >= 2 &&
            std::find(kStopWords.begin(), kStopWords.end(), piece) == kStopWords.end())
            tokens.push_back(piece);
        piece.clear();
    };
    const auto size = static_cast<int32_t>(lower.size());
    for (int32_t at = 0; at < size;) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(lower.data()), at, size, c);
        if (c == '\'' || c == 0x2019 ||
            (c >= 0 && (u_isUWhiteSpace(c) || is_ascii_punctuation(c)))) {
            flush();
            continue;
        }
        piece.append(lower, size_t(start), size_t(at - start));
    }
    flush();
    return tokens;
}

float compute_bm25(const std::vector<std::string>& query_tokens, std::string_view chunk_text,
                   const std::vector<database::models::MeetingChunk>& chunks, float k1, float b) {
    return Corpus(chunks, query_tokens).score(query_tokens, tokenize(chunk_text), k1, b);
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
            r.bm25_score =
                corpus->score(query_tokens, corpus->tokens[i], config.bm25_k1, config.bm25_b);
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
