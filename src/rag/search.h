#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/forward.h"
#include "database/models/meeting_chunk.h"
#include "result.h"
#include "runtime/task.h"

// Hybrid search of one meeting's chunks: the similarity of the question's embedding to each
// chunk's, mixed with a normalised BM25 keyword score. Thread-safety: any task.
namespace rag::search {

struct SearchConfig {
    size_t top_k = 5;
    float min_score = 0.25f;
    float vector_weight = 0.5f;
    float bm25_k1 = 1.5f;
    float bm25_b = 0.75f;
    bool hybrid = true;
};

struct SearchResult {
    database::models::MeetingChunk chunk;
    float score = 0;
    float vector_score = 0;
    float bm25_score = 0;
};

// Best first, at most top_k, each at least min_score. Errors: the embedding's, or
// "Database error: …".
[[nodiscard]] runtime::Task<Result<std::vector<SearchResult>>> search_meeting(
    const database::Pool& pool, std::string meeting_id, std::string query,
    std::optional<SearchConfig> config = std::nullopt);

// The chunks scoring at least min_score, in chunk order: the vector score of each stored
// embedding of the query's length, mixed with BM25 in hybrid mode; others are skipped (logged).
std::vector<SearchResult> score_chunks(const std::vector<float>& query_vector,
                                       std::string_view query,
                                       const std::vector<database::models::MeetingChunk>& chunks,
                                       const SearchConfig& config);

// Lower-cased words split at white space and ASCII punctuation, apostrophes dropped; words
// shorter than 2 bytes and stop words left out.
std::vector<std::string> tokenize(std::string_view text);

// BM25 of `chunk_text` among `chunks` for the query tokens, normalised as s / (s + 2).
float compute_bm25(const std::vector<std::string>& query_tokens, std::string_view chunk_text,
                   const std::vector<database::models::MeetingChunk>& chunks, float k1, float b);

}  // namespace rag::search
