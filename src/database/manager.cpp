#include "database/manager.h"

#include <sqlite3.h>
#include <unistd.h>

#include <fmt/core.h>

#include "database/detail/log.h"
#include "database/errors.h"
#include "database/migrator.h"
#include "paths/private_files.h"

namespace database {
namespace {

constexpr std::string_view kTarget = "database::manager";
namespace fs = std::filesystem;

Result<void> ensure_directory(const fs::path& dir) {
    std::error_code ec;
    if (fs::exists(dir, ec)) return {};
    fs::create_directories(dir, ec);
    if (ec) return error(errors::io(ec.message()));
    return {};
}

Result<fs::path> resolved_dir(const Result<fs::path>& app_data_dir) {
    if (!app_data_dir) return error(errors::no_app_data_dir(app_data_dir.error()));
    TRY(ensure_directory(*app_data_dir));
    return *app_data_dir;
}

// Checks that `path` opens as a SQLite database and its schema can be read.
Result<void> check_database_file(const std::string& path) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string failure;
    if (code == SQLITE_OK) {
        code = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    if (code != SQLITE_OK)
        failure = errors::database(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    sqlite3_close_v2(db);
    if (!failure.empty()) return error(std::move(failure));
    return {};
}

// The database holds transcripts, notes and summaries: its file is made 0600 before SQLite
// writes a byte, and SQLite gives its journal, WAL and shared-memory files the same mode.
Result<void> create_private_file(const std::string& path) {
    auto fd = paths::open_private_file(path, 0);
    if (!fd) return error(errors::io(path + ": " + fd.error()));
    ::close(*fd);
    return {};
}

// A database left wider by an older build, with the files SQLite keeps beside it.
void tighten_database_files(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (auto tightened = paths::tighten_private_tree(path + suffix); !tightened)
            detail::log_warn(kTarget, "{}", tightened.error());
    }
}

// Whether `path` is a legacy database start-up may copy: a regular file (a FIFO would block
// the open, a folder fail it) that SQLite reads whole. The answer's error says why not.
Result<void> check_legacy_file(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec) return error(errors::io(ec.message()));
    if (!fs::is_regular_file(status)) return error(std::string("not a regular file"));
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string failure;
    if (code == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        std::string verdict;
        code = sqlite3_exec(
            db, "PRAGMA quick_check",
            [](void* out, int, char** values, char**) {
                auto& text = *static_cast<std::string*>(out);
                if (text.empty() && values[0]) text = values[0];
                return 0;
            },
            &verdict, nullptr);
        if (code == SQLITE_OK && verdict != "ok") failure = errors::database(verdict);
    }
    if (code != SQLITE_OK)
        failure = errors::database(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    sqlite3_close_v2(db);
    if (!failure.empty()) return error(std::move(failure));
    return {};
}

// Removes a database file this process made, with its log and shared-memory files.
void remove_database_files(const std::string& path) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix, ignored);
}

}  // namespace

Result<void> copy_database_file(const std::string& source, const std::string& target) {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    auto close_all = [&] {
        sqlite3_close_v2(from);
        sqlite3_close_v2(to);
    };
    std::string failure;
    if (auto created = create_private_file(target); !created) {
        failure = created.error();
    } else if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        failure = errors::database(from ? sqlite3_errmsg(from) : "out of memory");
    } else if (sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr) != SQLITE_OK) {
        failure = errors::database(to ? sqlite3_errmsg(to) : "out of memory");
    } else {
        sqlite3_busy_timeout(from, 5000);
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        if (!backup) {
            failure = errors::database(sqlite3_errmsg(to));
        } else {
            int code = sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
            if (code != SQLITE_DONE) failure = errors::database(sqlite3_errstr(code));
        }
    }
    close_all();
    if (!failure.empty()) {
        std::error_code ignored;
        fs::remove(target, ignored);
        return error(std::move(failure));
    }
    return {};
}

Result<DatabaseManager> DatabaseManager::open_in_app_dir(const Result<fs::path>& app_data_dir,
                                                         PoolOptions options,
                                                         DamagedLegacy damaged) {
    auto dir = TRY(resolved_dir(app_data_dir));
    std::string database_path = (dir / kDatabaseFileName).string();
    std::string legacy_path = (dir / kLegacyFileName).string();
    detail::log_info(kTarget, "Database path: {}", database_path);
    detail::log_info(kTarget, "Legacy backend DB path: {}", legacy_path);
    return open(database_path, legacy_path, options, damaged);
}

Result<DatabaseManager> DatabaseManager::open(const std::string& database_path,
                                              const std::string& legacy_path, PoolOptions options,
                                              DamagedLegacy damaged) {
    fs::path path(database_path);
    if (path.has_parent_path()) TRY(ensure_directory(path.parent_path()));
    std::error_code ec;
    if (fs::exists(path, ec)) return open_and_migrate(database_path, options);

    auto start_fresh = [&](std::string_view why) -> Result<DatabaseManager> {
        detail::log_warn(kTarget, "Legacy database {} skipped ({}); it is left where it is",
                         legacy_path, why);
        detail::log_info(kTarget, "Creating database at {}", database_path);
        TRY(create_private_file(database_path));
        TRY(Connection::create_file(database_path));
        return open_and_migrate(database_path, options);
    };
    // symlink_status: a dangling link is a legacy file that cannot be read, not an absent one.
    if (!fs::exists(fs::symlink_status(legacy_path, ec))) {
        detail::log_info(kTarget, "Creating database at {}", database_path);
        TRY(create_private_file(database_path));
        TRY(Connection::create_file(database_path));
        return open_and_migrate(database_path, options);
    }
    if (auto usable = check_legacy_file(legacy_path); !usable) {
        if (damaged == DamagedLegacy::Fail) return error(usable.error());
        return start_fresh(usable.error());
    }
    detail::log_info(kTarget, "Copying database from {} to {}", legacy_path, database_path);
    if (auto copied = copy_database_file(legacy_path, database_path); !copied) {
        if (damaged == DamagedLegacy::Fail) return error(copied.error());
        return start_fresh(copied.error());
    }
    auto opened = open_and_migrate(database_path, options);
    if (opened || damaged == DamagedLegacy::Fail) return opened;
    // The copy read but does not take the migrations: it must not block the next start.
    remove_database_files(database_path);
    return start_fresh(opened.error());
}

Result<DatabaseManager> DatabaseManager::open_and_migrate(const std::string& database_path,
                                                          PoolOptions options) {
    tighten_database_files(database_path);
    auto pool = TRY(Pool::open(database_path, options));
    {
        auto connection = TRY(pool.acquire());
        TRY(run_migrations(*connection, embedded_migrations()));
    }
    return DatabaseManager(std::move(pool));
}

Result<DatabaseManager> DatabaseManager::import_legacy_database(
    const std::string& chosen_path, const Result<fs::path>& app_data_dir, PoolOptions options) {
    auto dir = TRY(resolved_dir(app_data_dir));
    fs::path target = dir / kLegacyFileName;
    // The chosen file first: a path that is not there fails as the I/O error it is, whatever
    // the data directory holds.
    std::error_code ec;
    if (!fs::is_regular_file(chosen_path, ec)) {
        return error(errors::io(
            fmt::format("{}: {}", chosen_path, ec ? ec.message() : "No such file or directory")));
    }
    TRY(check_database_file(chosen_path));
    if (fs::exists(dir / kDatabaseFileName, ec)) {
        return error(fmt::format("a database already exists at {}; nothing was imported",
                                 (dir / kDatabaseFileName).string()));
    }
    if (fs::exists(target, ec)) {
        return error(fmt::format("a legacy database already exists at {}; nothing was imported",
                                 target.string()));
    }
    detail::log_info(kTarget, "Copying legacy database from {} to {}", chosen_path,
                     target.string());
    TRY(copy_database_file(chosen_path, target.string()));
    return open_in_app_dir(dir, options, DamagedLegacy::Fail);
}

}  // namespace database
