#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "notifications/settings.h"
#include "result.h"
#include "runtime/task.h"

// Owner of notifications.json: finds it, reads it with defaults for its optional keys, writes
// it back, and changes single fields. The file is the truth for these operations; the
// notification manager keeps its own copy and updates it after each successful write.
// Lifetime: shared by the manager and its tasks. Thread-safety: any thread or task; each
// read-change-write runs under one lock so concurrent single-field updates do not lose each
// other's change.
namespace notifications {

class ConsentManager {
public:
    // `config_dir` is the user's configuration directory; the file lives in its "murnavel"
    // folder, which is created here. Errors: "Could not find config directory", or the
    // operating system's text when the folder cannot be made.
    [[nodiscard]] static Result<std::shared_ptr<ConsentManager>> create(
        const Result<std::filesystem::path>& config_dir);
    // The same for the process's configuration directory (XDG_CONFIG_HOME).
    [[nodiscard]] static Result<std::shared_ptr<ConsentManager>> create_default();

    const std::filesystem::path& settings_path() const { return m_path; }

    // Whether the file exists at all (false also when that cannot be told).
    bool has_settings_file() const;

    // The defaults when there is no file. Errors: the read error, or the JSON reader's text
    // (a missing required key, a wrong type, a duplicate key).
    [[nodiscard]] runtime::Task<Result<NotificationSettings>> load_settings();
    // Errors: the operating system's text.
    [[nodiscard]] runtime::Task<Result<void>> save_settings(NotificationSettings settings);
    // Loads (the defaults on any failure) and writes the record back. `replaced`, when given,
    // tells whether a file existed but could not be read, so the defaults took its place.
    [[nodiscard]] runtime::Task<Result<NotificationSettings>> get_settings_with_migration(
        bool* replaced = nullptr);
    // The file's consent_given; false on any failure.
    [[nodiscard]] runtime::Task<bool> has_consent();

    // Each loads (the defaults on any failure), sets its one field and saves.
    [[nodiscard]] runtime::Task<Result<void>> set_consent(bool consent);
    [[nodiscard]] runtime::Task<Result<void>> set_manual_dnd(bool enabled);
    [[nodiscard]] runtime::Task<Result<void>> set_system_permission(bool granted);

    explicit ConsentManager(std::filesystem::path path) : m_path(std::move(path)) {}

private:
    // `file_text`, when given, receives the file's text (empty without a file).
    Result<NotificationSettings> load_blocking(std::string* file_text = nullptr) const;
    Result<void> save_blocking(const NotificationSettings& settings) const;
    Result<void> save_if_changed(const NotificationSettings& settings,
                                 std::string_view on_disk) const;
    template <class Change>
    runtime::Task<Result<void>> update(Change change);

    const std::filesystem::path m_path;
    std::mutex m_file_mutex;  // held across one read-change-write on the blocking pool
};

}  // namespace notifications
