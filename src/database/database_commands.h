#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "database/pool.h"
#include "ipc/forward.h"
#include "result.h"

namespace database {

// What the database commands need from the desktop shell; the application passes them in where
// it is assembled.
struct DatabaseCommandHooks {
    // Opens a folder in the file manager without waiting; errors carry the cause.
    // Unset: xdg-open is started.
    std::function<Result<void>(const std::filesystem::path&)> open_folder;
    // The open-file dialog for one file with one named extension filter, waited for; empty
    // when the user cancels. Unset: no dialog exists and the selection counts as cancelled.
    std::function<std::optional<std::string>(
        const ipc::AppHandle& app, std::string_view filter_name, std::string_view extension)>
        pick_file;
    PoolOptions pool_options;
};

// The result of check_homebrew_database.
struct DatabaseCheckResult {
    bool exists = true;
    uint64_t size = 0;  // never 0
};
// Keys exists, size.
nlohmann::ordered_json to_json(const DatabaseCheckResult& result);

// The commands' logic, one function each; errors are the commands' texts.
namespace commands {
[[nodiscard]] Result<void> open_database_folder(const DatabaseCommandHooks& hooks);
[[nodiscard]] Result<std::string> get_database_directory();
[[nodiscard]] Result<bool> check_first_launch();
[[nodiscard]] Result<void> initialize_fresh_database(const ipc::AppHandle& app,
                                                     const DatabaseCommandHooks& hooks);
[[nodiscard]] Result<void> import_and_initialize_database(const ipc::AppHandle& app,
                                                          const std::string& legacy_db_path,
                                                          const DatabaseCommandHooks& hooks);
std::optional<DatabaseCheckResult> check_homebrew_database(const std::string& path);
std::optional<std::string> detect_legacy_database(const std::string& selected_path);
std::optional<std::string> select_legacy_database_path(const ipc::AppHandle& app,
                                                       const DatabaseCommandHooks& hooks);
}  // namespace commands

// Registers the eight database commands; the blocking ones run on the blocking pool.
void register_commands(ipc::CommandTable& table, DatabaseCommandHooks hooks = {});

}  // namespace database
