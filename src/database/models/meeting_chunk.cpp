#include "database/models/meeting_chunk.h"

#include "database/connection.h"

namespace database::models {

Result<MeetingChunk> MeetingChunk::from_row(const Row& row) {
    MeetingChunk c;
    c.id = TRY(row.get<std::string>("id"));
    c.meeting_id = TRY(row.get<std::string>("meeting_id"));
    c.chunk_index = TRY(row.get<int64_t>("chunk_index"));
    c.text_content = TRY(row.get<std::string>("text_content"));
    c.embedding = TRY(row.get<std::optional<std::vector<std::byte>>>("embedding"));
    c.embedding_model = TRY(row.get<std::optional<std::string>>("embedding_model"));
    c.embedding_dimensions = TRY(row.get<std::optional<int64_t>>("embedding_dimensions"));
    c.metadata = TRY(row.get<std::optional<std::string>>("metadata"));
    c.created_at = TRY(row.get<std::string>("created_at"));
    return c;
}

}  // namespace database::models
