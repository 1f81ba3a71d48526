#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// The key-value store files of the interface: JSON objects in files of the data folder, opened
// by name, changed in memory and written on save (atomically, pretty-printed).
// Names are plain file names ("auth.json"): no folders, so a page cannot reach other files, no
// NUL, and at most 240 bytes (a save writes a temporary file of a longer name first). A failed
// save leaves the file as it was and no temporary file behind.
// Thread-safety: any thread.
namespace shell {

class StoreFiles {
public:
    explicit StoreFiles(std::filesystem::path folder);
    ~StoreFiles();

    // Loads the file into memory (an absent file is an empty store). Errors: "Invalid store
    // path: {}" for a name that is not a plain file name; "load store {}: <cause>".
    [[nodiscard]] Result<void> load(std::string_view name);
    [[nodiscard]] Result<void> reload(std::string_view name);
    [[nodiscard]] Result<void> save(std::string_view name);

    // Each opens the store first when needed.
    [[nodiscard]] Result<std::optional<nlohmann::json>> get(std::string_view name,
                                                            std::string_view key);
    [[nodiscard]] Result<void> set(std::string_view name, std::string key, nlohmann::json value);
    // True when the key was there.
    [[nodiscard]] Result<bool> remove(std::string_view name, std::string_view key);
    [[nodiscard]] Result<bool> has(std::string_view name, std::string_view key);
    [[nodiscard]] Result<nlohmann::json> snapshot(std::string_view name);
    [[nodiscard]] Result<void> clear(std::string_view name);

    // The file behind a name, for native readers of the interface's settings.
    Result<std::filesystem::path> file_of(std::string_view name) const;

private:
    struct Store;
    Result<Store*> open(std::string_view name);  // requires m_mutex held

    std::filesystem::path m_folder;
    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Store>, std::less<>> m_stores;  // guarded by m_mutex
};

// Reads one store file from disk without keeping it open (native readers of `settings.json`
// and `auth.json`). An absent file or key is empty; a damaged file is an error.
[[nodiscard]] Result<std::optional<nlohmann::json>> read_store_value(
    const std::filesystem::path& file, std::string_view key);

}  // namespace shell
