#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/forward.h"
#include "database/models/folder.h"
#include "result.h"

namespace database::repositories {

// The folder's hidden tag from its name: Unicode lower case, every run of characters that
// are not letters or digits becomes one "-", no leading or trailing "-".
std::string slugify(std::string_view name);

// The user's meeting folders in `folders`. A deleted folder stays as a tombstone with
// deleted_at set and its tag renamed "{tag}__del_{millis}", which frees the tag.
// Errors: the pool's, and "encountered unexpected or invalid data: A folder with a similar
// name already exists" for a tag or id conflict on creation. A blank name (on creation or
// rename) or a blank given id is refused before the database is touched: "encountered
// unexpected or invalid data: Folder name cannot be empty" / "... Folder id cannot be empty".
// Thread-safety: any thread.
class FolderRepository {
public:
    // The live folder, or empty.
    [[nodiscard]] static Result<std::optional<models::FolderModel>> get_folder(const Pool& pool,
                                                                               std::string_view id);
    // Live folders by position, then name.
    [[nodiscard]] static Result<std::vector<models::FolderModel>> get_folders(const Pool& pool);
    // Position after the largest one stored (deleted rows included); colour "amber" unless
    // given; id "folder-{uuid}" unless given.
    [[nodiscard]] static Result<models::FolderModel> create_folder(
        const Pool& pool, std::string_view name, const std::optional<std::string>& color,
        const std::optional<std::string>& id);
    // Keeps the tag. True when a row changed.
    [[nodiscard]] static Result<bool> rename_folder(const Pool& pool, std::string_view id,
                                                    std::string_view name);
    [[nodiscard]] static Result<bool> update_folder_color(const Pool& pool, std::string_view id,
                                                          std::string_view color);
    // Positions 0, 1, ... in list order, in one transaction; unknown ids are passed over.
    [[nodiscard]] static Result<void> reorder_folders(const Pool& pool,
                                                      const std::vector<std::string>& ids);
    // Removes the tag from every meeting and marks the folder deleted, in one transaction.
    // False when there is no live folder with this id.
    [[nodiscard]] static Result<bool> delete_folder(const Pool& pool, std::string_view id);
};

}  // namespace database::repositories
