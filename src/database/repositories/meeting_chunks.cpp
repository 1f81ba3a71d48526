#include "database/repositories/meeting_chunks.h"

#include "database/detail/log.h"
#include "database/errors.h"
#include "database/pool.h"
#include "utils/text.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::meeting_chunks";

}  // namespace

Result<std::vector<models::MeetingChunk>> MeetingChunksRepository::get_meeting_chunks(
    const Pool& pool, std::string_view meeting_id) {
    if (utils::is_blank(meeting_id)) {
        detail::log_error(kTarget, "Attempted to get chunks with empty meeting_id");
        return error(errors::invalid_data("meeting_id cannot be empty"));
    }
    auto chunks = [&]() -> Result<std::vector<models::MeetingChunk>> {
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare(
            "SELECT id, meeting_id, chunk_index, text_content, embedding, embedding_model, "
            "embedding_dimensions, metadata, created_at FROM meeting_chunks "
            "WHERE meeting_id = ?1 ORDER BY chunk_index ASC"));
        TRY(statement.bind_all(meeting_id));
        return statement.fetch_all(models::MeetingChunk::from_row);
    }();
    if (!chunks) {
        detail::log_error(kTarget, "Failed to retrieve chunks for meeting_id {}: {}", meeting_id,
                          chunks.error());
        return chunks;
    }
    detail::log_info(kTarget, "Retrieved {} chunks for meeting_id: {}", chunks->size(), meeting_id);
    return chunks;
}

Result<void> MeetingChunksRepository::save_meeting_chunks(
    const Pool& pool, std::string_view meeting_id,
    const std::vector<models::MeetingChunk>& chunks) {
    if (utils::is_blank(meeting_id)) {
        detail::log_error(kTarget, "Attempted to save chunks with empty meeting_id");
        return error(errors::invalid_data("meeting_id cannot be empty"));
    }
    auto connection = TRY(pool.acquire());
    auto transaction = Transaction::begin(*connection);
    if (!transaction) {
        detail::log_error(kTarget, "Failed to begin transaction for meeting_id {}: {}", meeting_id,
                          transaction.error());
        return error(transaction.error());
    }
    auto cleared =
        connection->execute("DELETE FROM meeting_chunks WHERE meeting_id = ?1", meeting_id);
    if (!cleared) {
        detail::log_error(kTarget, "Failed to delete existing chunks for meeting_id {}: {}",
                          meeting_id, cleared.error());
        return error(cleared.error());
    }
    detail::log_info(kTarget, "Saving {} chunks for meeting_id: {}", chunks.size(), meeting_id);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto& chunk = chunks[i];
        auto inserted = connection->execute(
            "INSERT INTO meeting_chunks (id, meeting_id, chunk_index, text_content, embedding, "
            "embedding_model, embedding_dimensions, metadata, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            chunk.id, chunk.meeting_id, chunk.chunk_index, chunk.text_content, chunk.embedding,
            chunk.embedding_model, chunk.embedding_dimensions, chunk.metadata, chunk.created_at);
        if (!inserted) {
            detail::log_error(kTarget, "Failed to insert chunk {} (index {}) for meeting_id {}: {}",
                              chunk.id, i, meeting_id, inserted.error());
            return error(inserted.error());  // the transaction rolls back as it goes
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        detail::log_error(kTarget, "Failed to commit transaction for meeting_id {}: {}", meeting_id,
                          committed.error());
        return committed;
    }
    detail::log_info(kTarget, "Successfully saved chunks for meeting_id: {}", meeting_id);
    return {};
}

Result<size_t> MeetingChunksRepository::update_embeddings(
    const Pool& pool, std::string_view meeting_id, const std::vector<EmbeddingUpdate>& updates) {
    if (utils::is_blank(meeting_id)) {
        detail::log_error(kTarget, "Attempted to update embeddings with empty meeting_id");
        return error(errors::invalid_data("meeting_id cannot be empty"));
    }
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(Transaction::begin(*connection));
    size_t written = 0;
    for (const EmbeddingUpdate& update : updates) {
        auto changed = connection->execute(
            "UPDATE meeting_chunks SET embedding = ?1, embedding_model = ?2, "
            "embedding_dimensions = ?3 WHERE id = ?4 AND meeting_id = ?5",
            update.embedding, update.model, update.dimensions, update.chunk_id, meeting_id);
        if (!changed) {
            detail::log_error(kTarget,
                              "Failed to update embedding of chunk {} for meeting_id {}: {}",
                              update.chunk_id, meeting_id, changed.error());
            return error(changed.error());
        }
        written += static_cast<size_t>(*changed);
    }
    TRY(transaction.commit());
    detail::log_info(kTarget, "Updated {} embeddings for meeting_id: {}", written, meeting_id);
    return written;
}

}  // namespace database::repositories
