#include "api/school/pull_folder.h"

#include "database/connection.h"
#include "logging/log.h"

namespace cloud_sync {

Result<void> upsert_folder(database::Transaction& transaction, const PullFolder& folder) {
    auto& connection = transaction.connection();
    const std::string now = database::format_rfc3339(database::now_utc());
    const std::string created_at = folder.created_at.value_or(now);
    const std::string updated_at = folder.updated_at.value_or(now);

    std::optional<std::string> local_id;
    {
        auto statement =
            TRY(connection.prepare("SELECT id FROM folders WHERE tag = ? AND id != ?"));
        TRY(statement.bind_all(folder.tag, folder.id));
        local_id = TRY(statement.fetch_optional(
            [](const database::Row& r) { return r.get<std::string>("id"); }));
    }
    if (local_id) {
        logging::info("cloud_sync",
                      "[CloudSync] Merging folder tag '{}': local id {} → cloud id {}", folder.tag,
                      *local_id, folder.id);
        TRY(connection.execute("UPDATE classes SET folder_id = ? WHERE folder_id = ?", folder.id,
                               *local_id));
        TRY(connection.execute("UPDATE meetings SET folder_id = ? WHERE folder_id = ?", folder.id,
                               *local_id));
        TRY(connection.execute("UPDATE folders SET id = ? WHERE id = ?", folder.id, *local_id));
    }
    TRY(connection.execute(
        "INSERT INTO folders (id, name, tag, position, color, created_at, updated_at, deleted_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, tag = excluded.tag, "
        "position = excluded.position, color = excluded.color, updated_at = excluded.updated_at, "
        "deleted_at = excluded.deleted_at "
        "WHERE excluded.updated_at > folders.updated_at",
        folder.id, folder.name, folder.tag, int64_t(folder.position), folder.color, created_at,
        updated_at, folder.deleted_at));
    return {};
}

}  // namespace cloud_sync
