#pragma once

#include <filesystem>
#include <string>

#include "database/pool.h"
#include "result.h"

namespace database {

inline constexpr std::string_view kDatabaseFileName = "meeting_minutes.sqlite";
inline constexpr std::string_view kLegacyFileName = "meeting_minutes.db";

// Finds or creates the database file, opens the process's pool on it and brings the
// schema up to date. Holds the pool and nothing else.
// Lifetime: the one made at start-up lives until the process ends.
// Thread-safety: any thread (the pool is shared).
// What open() does with a legacy file it cannot bring in.
enum class DamagedLegacy {
    StartFresh,  // log why, leave the file where it is, and start with a fresh database
    Fail,        // answer the error (an import the user asked for)
};

class DatabaseManager {
public:
    // Resolves the two file paths in the application data directory, creating it, then
    // does what open() does. `app_data_dir` is the path resolver's answer.
    // Errors: "error with configuration: failed to get app data dir: {}", and those of open().
    [[nodiscard]] static Result<DatabaseManager> open_in_app_dir(
        const Result<std::filesystem::path>& app_data_dir, PoolOptions options = {},
        DamagedLegacy damaged = DamagedLegacy::StartFresh);

    // Creates the parent directory, copies the legacy file into place when the database
    // is missing (through SQLite's backup, so a write-ahead log is included) or creates a
    // new file in WAL mode, opens the pool and runs the embedded migrations.
    // A legacy file is only read when it is a regular file that passes SQLite's quick check
    // (a FIFO or a folder there would hang or fail every start). One that cannot be brought
    // in (not readable, damaged, or its copy fails to migrate) is never changed or deleted:
    // with StartFresh its half-made copy is removed and a fresh database made in its place.
    // Errors: "error communicating with database: {}" (I/O), "error returned from
    // database: {}", the pool time-out text, and the migration runner's texts.
    [[nodiscard]] static Result<DatabaseManager> open(
        const std::string& database_path, const std::string& legacy_path, PoolOptions options = {},
        DamagedLegacy damaged = DamagedLegacy::StartFresh);

    // Copies the chosen legacy file to meeting_minutes.db in the application data
    // directory, then does what open_in_app_dir() does.
    // Refuses, touching nothing, when the chosen file is missing ("error communicating with
    // database: {path}: {reason}") or not a readable SQLite database, then when
    // meeting_minutes.sqlite already exists (the copy would never be read) or a
    // meeting_minutes.db is already there (it would be lost).
    [[nodiscard]] static Result<DatabaseManager> import_legacy_database(
        const std::string& chosen_path, const Result<std::filesystem::path>& app_data_dir,
        PoolOptions options = {});

    const Pool& pool() const { return m_pool; }

private:
    explicit DatabaseManager(Pool pool) : m_pool(std::move(pool)) {}
    static Result<DatabaseManager> open_and_migrate(const std::string& database_path,
                                                    PoolOptions options);
    Pool m_pool;
};

// The managed application state: the database manager and with it the pool.
struct AppState {
    DatabaseManager db_manager;
};

// Copies a SQLite database file through the backup API into a new file at `target`.
// Errors: "error returned from database: {}"; a partly written target is removed.
[[nodiscard]] Result<void> copy_database_file(const std::string& source, const std::string& target);

}  // namespace database
