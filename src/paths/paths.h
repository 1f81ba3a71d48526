#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.h"

// The application's folders on Linux, from the XDG variables (tests point them at temporary
// folders). Application folders are named after the bundle identifier.
// Thread-safety: any thread; values are read from the environment at each call.
namespace paths {

enum class BaseDirectory {
    AppData,       // $XDG_DATA_HOME/<id>
    AppConfig,     // $XDG_CONFIG_HOME/<id>
    AppLocalData,  // same as AppData on Linux
    AppCache,      // $XDG_CACHE_HOME/<id>
    AppLog,        // $XDG_STATE_HOME/<id>/logs
    Runtime,       // $XDG_RUNTIME_DIR/<id>, else a private folder in the temporary folder
    Resource,      // MURNAVEL_RESOURCE_DIR, else "resources" beside the executable
    Home,
    Config,  // $XDG_CONFIG_HOME
    Data,    // $XDG_DATA_HOME
    Cache,   // $XDG_CACHE_HOME
    Desktop,
    Document,
    Download,
    Picture,
    Video,
    Audio,
    Temp,
};

// The folder; not created. Errors: "resolve <name>: <cause>" (no home folder, say).
[[nodiscard]] Result<std::filesystem::path> resolve(BaseDirectory directory);
// The same, created with its parents when missing. The application's own folders (AppData,
// AppConfig, AppLocalData, AppCache, AppLog and the state folder above it) are made with mode
// 0700, and narrowed to it when wider. The runtime folder is made 0700 too and must be a
// folder of this user (its mode is set back to 0700). Errors: "create <path>: <cause>";
// "<path>: not a folder"; "runtime folder <path>: not a folder" or "...: owned by another user".
[[nodiscard]] Result<std::filesystem::path> ensure(BaseDirectory directory);

// Narrows the application's data, configuration, cache and state folders, and everything in
// them, to this user alone (folders 0700, files 0600), for data written by an older build or
// another program. Missing folders are left alone. Errors: the first failure, "tighten <path>:
// <cause>"; the rest are still tightened.
[[nodiscard]] Result<void> tighten_application_folders();

// Name as the interface writes it ("AppData", "Home", ...); empty when unknown.
std::optional<BaseDirectory> parse_base_directory(std::string_view name);
std::string_view base_directory_name(BaseDirectory directory);

}  // namespace paths
