#include "database/repositories/folder.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/core.h>

#include "database/detail/log.h"
#include "database/errors.h"
#include "database/pool.h"
#include "utils/text.h"
#include "utils/uuid.h"

namespace database::repositories {
namespace {

constexpr std::string_view kTarget = "database::repositories::folder";

// A folder the user cannot see or tell apart from another is refused before the database.
Result<void> check_name(std::string_view name) {
    if (utils::is_blank(name)) return error(errors::invalid_data("Folder name cannot be empty"));
    return {};
}

bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string slugify(std::string_view name) {
    std::string lowered = utils::to_lower_unicode(name);
    std::string slug;
    bool pending_hyphen = false;
    int32_t at = 0;
    while (at < int32_t(lowered.size())) {
        int32_t start = at;
        UChar32 c;
        U8_NEXT(lowered.data(), at, int32_t(lowered.size()), c);
        if (c >= 0 && is_alphanumeric(c)) {
            if (pending_hyphen && !slug.empty()) slug += '-';
            pending_hyphen = false;
            slug.append(lowered, size_t(start), size_t(at - start));
        } else {
            pending_hyphen = true;
        }
    }
    return slug;
}

Result<std::optional<models::FolderModel>> FolderRepository::get_folder(const Pool& pool,
                                                                        std::string_view id) {
    auto connection = TRY(pool.acquire());
    auto statement =
        TRY(connection->prepare("SELECT * FROM folders WHERE id = ?1 AND deleted_at IS NULL"));
    TRY(statement.bind_all(id));
    return statement.fetch_optional(models::FolderModel::from_row);
}

Result<std::vector<models::FolderModel>> FolderRepository::get_folders(const Pool& pool) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        "SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY position ASC, name ASC"));
    return statement.fetch_all(models::FolderModel::from_row);
}

Result<models::FolderModel> FolderRepository::create_folder(const Pool& pool, std::string_view name,
                                                            const std::optional<std::string>& color,
                                                            const std::optional<std::string>& id) {
    TRY(check_name(name));
    if (id && utils::is_blank(*id)) return error(errors::invalid_data("Folder id cannot be empty"));
    models::FolderModel folder;
    folder.id = id ? *id : "folder-" + utils::new_uuid();
    folder.name = std::string(name);
    folder.tag = slugify(name);
    folder.created_at = folder.updated_at = now_utc();
    folder.color = color ? *color : std::string("amber");

    auto connection = TRY(pool.acquire());
    auto max_query = TRY(connection->prepare("SELECT MAX(position) AS top FROM folders"));
    auto top = TRY(
        max_query.fetch_one([](const Row& row) { return row.get<std::optional<int64_t>>("top"); }));
    // An empty table counts as 0, so the first folder gets 1.
    folder.position = int32_t(top.value_or(0) + 1);
    std::string now = format_rfc3339(folder.created_at);
    auto inserted = connection->execute_with_kind(
        "INSERT INTO folders (id, name, tag, position, color, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
        folder.id, folder.name, folder.tag, int64_t(folder.position), folder.color, now);
    if (!inserted) {
        if (inserted.error().kind == errors::Kind::Unique) {
            detail::log_error(kTarget, "Folder with similar name already exists: {}", name);
            return error(errors::invalid_data("A folder with a similar name already exists"));
        }
        return error(std::move(inserted.error().message));
    }
    detail::log_info(kTarget, "Created folder '{}' with tag '{}' and color '{}'", folder.name,
                     folder.tag, *folder.color);
    return folder;
}

Result<bool> FolderRepository::rename_folder(const Pool& pool, std::string_view id,
                                             std::string_view name) {
    TRY(check_name(name));
    auto connection = TRY(pool.acquire());
    auto changed =
        TRY(connection->execute("UPDATE folders SET name = ?1, updated_at = ?2 WHERE id = ?3", name,
                                format_rfc3339(now_utc()), id));
    if (changed == 0) return false;
    detail::log_info(kTarget, "Renamed folder {} to '{}'", id, name);
    return true;
}

Result<bool> FolderRepository::update_folder_color(const Pool& pool, std::string_view id,
                                                   std::string_view color) {
    auto connection = TRY(pool.acquire());
    auto changed =
        TRY(connection->execute("UPDATE folders SET color = ?1, updated_at = ?2 WHERE id = ?3",
                                color, format_rfc3339(now_utc()), id));
    if (changed == 0) return false;
    detail::log_info(kTarget, "Updated folder {} color to '{}'", id, color);
    return true;
}

Result<void> FolderRepository::reorder_folders(const Pool& pool,
                                               const std::vector<std::string>& ids) {
    std::string now = format_rfc3339(now_utc());
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(Transaction::begin(*connection));
    for (size_t i = 0; i < ids.size(); ++i) {
        TRY(connection->execute("UPDATE folders SET position = ?1, updated_at = ?2 WHERE id = ?3",
                                int64_t(i), now, ids[i]));
    }
    TRY(transaction.commit());
    detail::log_info(kTarget, "Reordered {} folders", ids.size());
    return {};
}

Result<bool> FolderRepository::delete_folder(const Pool& pool, std::string_view id) {
    auto folder = TRY(get_folder(pool, id));
    if (!folder) return false;
    auto now_time = now_utc();
    std::string now = format_rfc3339(now_time);
    std::string graveyard = fmt::format("{}__del_{}", folder->tag, unix_millis(now_time));

    auto connection = TRY(pool.acquire());
    auto transaction = TRY(Transaction::begin(*connection));
    TRY(connection->execute(
        "UPDATE meetings SET "
        "tags = (SELECT json_group_array(value) FROM json_each(meetings.tags) WHERE value != ?1), "
        "updated_at = ?2 "
        "WHERE tags IS NOT NULL AND tags != '[]' "
        "AND EXISTS (SELECT 1 FROM json_each(meetings.tags) WHERE value = ?3)",
        folder->tag, now, folder->tag));
    auto changed =
        TRY(connection->execute("UPDATE folders SET deleted_at = ?1, updated_at = ?1, tag = ?2 "
                                "WHERE id = ?3 AND deleted_at IS NULL",
                                now, graveyard, id));
    // Deleted meanwhile by another call: the tag strip must not stay behind on its own.
    if (changed == 0) {
        TRY(transaction.rollback());
        return false;
    }
    TRY(transaction.commit());
    detail::log_info(kTarget, "Soft-deleted folder '{}' (tag {} → {})", folder->name, folder->tag,
                     graveyard);
    return true;
}

}  // namespace database::repositories
