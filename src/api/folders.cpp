#include <nlohmann/json.hpp>

#include "api/library.h"
#include "database/models/folder.h"
#include "database/pool.h"
#include "database/repositories/folder.h"
#include "database/repositories/meeting.h"
#include "logging/log.h"

namespace api {
namespace {

namespace repo = database::repositories;
constexpr std::string_view kModule = "api";

int64_t meeting_count(const database::Pool& pool, const std::string& tag) {
    auto count = [&]() -> Result<int64_t> {
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare(
            "SELECT COUNT(*) AS n FROM meetings WHERE tags IS NOT NULL AND EXISTS "
            "(SELECT 1 FROM json_each(meetings.tags) WHERE json_each.value = ?1)"));
        TRY(statement.bind_all(tag));
        return statement.fetch_one([](const database::Row& r) { return r.get<int64_t>("n"); });
    }();
    return count ? *count : 0;
}

Result<std::optional<database::models::FolderModel>> live_folder(const database::Pool& pool,
                                                                 const std::string& id) {
    return repo::FolderRepository::get_folder(pool, id);
}

}  // namespace

Result<nlohmann::ordered_json> get_folders(const database::Pool& pool) {
    logging::info(kModule, "api_get_folders called");
    auto folders = repo::FolderRepository::get_folders(pool);
    if (!folders) {
        logging::error(kModule, "Failed to get folders: {}", folders.error());
        return error(folders.error());
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& folder : *folders) {
        nlohmann::ordered_json row;
        row["id"] = folder.id;
        row["name"] = folder.name;
        row["tag"] = folder.tag;
        row["position"] = folder.position;
        row["color"] =
            folder.color ? nlohmann::ordered_json(*folder.color) : nlohmann::ordered_json();
        row["createdAt"] = database::format_rfc3339(folder.created_at);
        row["updatedAt"] = database::format_rfc3339(folder.updated_at);
        row["meetingCount"] = meeting_count(pool, folder.tag);
        out.push_back(std::move(row));
    }
    logging::info(kModule, "Returning {} folders", out.size());
    return out;
}

Result<nlohmann::ordered_json> create_folder(const database::Pool& pool, const std::string& name,
                                             const std::optional<std::string>& color,
                                             const std::optional<std::string>& id) {
    logging::info(kModule, "api_create_folder called with name: {}, color: {}, id: {}", name,
                  color.value_or("None"), id.value_or("None"));
    auto folder = repo::FolderRepository::create_folder(pool, name, color, id);
    if (!folder) {
        logging::error(kModule, "Failed to create folder: {}", folder.error());
        return error(folder.error());
    }
    logging::info(kModule, "Created folder: {} (tag: {}, color: {})", folder->id, folder->tag,
                  folder->color.value_or(""));
    return database::models::to_json(*folder);
}

Result<void> rename_folder(const database::Pool& pool, const std::string& id,
                           const std::string& name) {
    logging::info(kModule, "api_rename_folder called: {} -> {}", id, name);
    auto changed = repo::FolderRepository::rename_folder(pool, id, name);
    if (!changed) {
        logging::error(kModule, "Failed to rename folder: {}", changed.error());
        return error(changed.error());
    }
    if (!*changed) {
        logging::warn(kModule, "Folder not found: {}", id);
        return error(std::string("Folder not found"));
    }
    return {};
}

Result<void> update_folder_color(const database::Pool& pool, const std::string& id,
                                 const std::string& color) {
    logging::info(kModule, "api_update_folder_color called: {} -> {}", id, color);
    auto changed = repo::FolderRepository::update_folder_color(pool, id, color);
    if (!changed) {
        logging::error(kModule, "Failed to update folder color: {}", changed.error());
        return error(changed.error());
    }
    if (!*changed) {
        logging::warn(kModule, "Folder not found: {}", id);
        return error(std::string("Folder not found"));
    }
    return {};
}

Result<void> delete_folder(const database::Pool& pool, const std::string& id) {
    logging::info(kModule, "api_delete_folder called: {}", id);
    auto deleted = repo::FolderRepository::delete_folder(pool, id);
    if (!deleted) {
        logging::error(kModule, "Failed to delete folder: {}", deleted.error());
        return error(deleted.error());
    }
    if (!*deleted) {
        logging::warn(kModule, "Folder not found: {}", id);
        return error(std::string("Folder not found"));
    }
    logging::info(kModule, "Deleted folder {}", id);
    return {};
}

Result<void> reorder_folders(const database::Pool& pool, const std::vector<std::string>& ids) {
    logging::info(kModule, "api_reorder_folders called with {} folders", ids.size());
    auto done = repo::FolderRepository::reorder_folders(pool, ids);
    if (!done) {
        logging::error(kModule, "Failed to reorder folders: {}", done.error());
        return error(done.error());
    }
    logging::info(kModule, "Reordered folders");
    return {};
}

Result<nlohmann::ordered_json> get_folder_meetings(const database::Pool& pool,
                                                   const std::string& id) {
    logging::info(kModule, "api_get_folder_meetings called: {}", id);
    auto folder = TRY(live_folder(pool, id));
    if (!folder) return error(std::string("Folder not found"));
    auto meetings = list_meetings(pool, folder->tag);
    if (!meetings) {
        logging::error(kModule, "Failed to get folder meetings: {}", meetings.error());
        return meetings;
    }
    logging::info(kModule, "Found {} meetings in folder {}", meetings->size(), id);
    return meetings;
}

Result<void> move_meeting_to_folder(const database::Pool& pool, const std::string& meeting_id,
                                    const std::optional<std::string>& folder_id) {
    logging::info(kModule, "api_move_meeting_to_folder called: meeting {} -> folder {}", meeting_id,
                  folder_id.value_or("None"));
    auto folders = TRY(repo::FolderRepository::get_folders(pool));
    std::vector<std::string> tags;
    for (const auto& folder : folders) tags.push_back(folder.tag);
    std::optional<std::string> target;
    if (folder_id) {
        auto folder = TRY(live_folder(pool, *folder_id));
        if (!folder) return error(std::string("Folder not found"));
        target = folder->tag;
    }
    auto moved = repo::MeetingsRepository::move_meeting_to_folder(pool, meeting_id, tags, target);
    if (!moved) {
        logging::error(kModule, "Failed to move meeting: {}", moved.error());
        return error(moved.error());
    }
    if (!*moved) {
        logging::warn(kModule, "Meeting not found: {}", meeting_id);
        return error(std::string("Meeting not found"));
    }
    logging::info(kModule, "Moved meeting {} to folder {}", meeting_id, folder_id.value_or("None"));
    return {};
}

}  // namespace api
