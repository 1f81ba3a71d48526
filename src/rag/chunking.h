#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/forward.h"
#include "result.h"

// A meeting's transcript cut into overlapping retrieval chunks of about 900 bytes, stored in
// `meeting_chunks`. Lengths are UTF-8 bytes; a token is estimated as 4 bytes.
// Thread-safety: any thread; the database functions block.
namespace rag::chunking {

struct ChunkConfig {
    size_t chunk_size = 225;    // estimated tokens
    size_t chunk_overlap = 56;  // estimated tokens
};

// The meeting's transcript: its speaker-labelled segments, else the stored full transcript,
// else the plain segments joined by blanks. Errors: the row-not-found error when there is
// none of them, or a database error.
[[nodiscard]] Result<std::string> fetch_transcript_text(const database::Pool& pool,
                                                        std::string_view meeting_id);

// Sentences end at ".", "!" or "?" followed by white space or the end; each is trimmed.
std::vector<std::string> split_into_sentences(std::string_view text);

// Chunks in text order: sentences packed up to 4 × chunk_size bytes, each chunk after the
// first starting with the last whole sentences (at most 4 × chunk_overlap bytes) added since
// the one before closed; sentences longer than the limit are split by words.
std::vector<std::string> chunk_text(std::string_view text, const ChunkConfig& config);

// The metadata JSON of each chunk, from the chunk lengths alone:
// {"char_start":…,"char_end":…,"token_count_estimate":…}.
std::vector<std::string> chunk_metadata(const std::vector<std::string>& chunks,
                                        const ChunkConfig& config);

// Replaces the meeting's chunks with fresh ones (no embeddings); the number written. An empty
// transcript writes nothing and answers 0.
[[nodiscard]] Result<size_t> chunk_meeting(const database::Pool& pool, std::string_view meeting_id);

}  // namespace rag::chunking
