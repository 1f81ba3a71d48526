#pragma once

#include <string_view>
#include <vector>

#include "database/models/meeting_chunk.h"
#include "result.h"

namespace database {
class Pool;
}

namespace database::repositories {

// The retrieval chunks of each meeting; a meeting's set is always replaced whole.
// Thread-safety: any thread.
class MeetingChunksRepository {
public:
    // By chunk_index. Errors: "encountered unexpected or invalid data: meeting_id cannot be
    // empty" for a blank id, else the pool's.
    [[nodiscard]] static Result<std::vector<models::MeetingChunk>> get_meeting_chunks(
        const Pool& pool, std::string_view meeting_id);
    // Deletes the meeting's chunks and inserts `chunks` in one transaction: all or nothing.
    [[nodiscard]] static Result<void> save_meeting_chunks(
        const Pool& pool, std::string_view meeting_id,
        const std::vector<models::MeetingChunk>& chunks);
};

}  // namespace database::repositories
