#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/forward.h"
#include "database/models/meeting_chunk.h"
#include "result.h"

namespace database::repositories {

// The retrieval chunks of each meeting; a meeting's set is always replaced whole.
// Thread-safety: any thread.
class MeetingChunksRepository {
public:
    // The embedding of one chunk row, found by its id.
    struct EmbeddingUpdate {
        std::string chunk_id;
        std::vector<std::byte> embedding;
        std::string model;
        int64_t dimensions = 0;
    };

    // By chunk_index. Errors: "encountered unexpected or invalid data: meeting_id cannot be
    // empty" for a blank id, else the pool's.
    [[nodiscard]] static Result<std::vector<models::MeetingChunk>> get_meeting_chunks(
        const Pool& pool, std::string_view meeting_id);
    // Deletes the meeting's chunks and inserts `chunks` in one transaction: all or nothing.
    [[nodiscard]] static Result<void> save_meeting_chunks(
        const Pool& pool, std::string_view meeting_id,
        const std::vector<models::MeetingChunk>& chunks);
    // Writes only the three embedding columns of the meeting's rows with the given ids, in one
    // transaction; ids that are no longer stored are skipped. The number of rows written.
    [[nodiscard]] static Result<size_t> update_embeddings(
        const Pool& pool, std::string_view meeting_id, const std::vector<EmbeddingUpdate>& updates);
};

}  // namespace database::repositories
