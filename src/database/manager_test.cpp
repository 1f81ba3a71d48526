#include "database/manager.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>

#include "testing/test_paths.h"

namespace database {
namespace {

namespace fs = std::filesystem;

int64_t count(const Pool& pool, const char* sql) {
    auto connection = pool.acquire().value();
    auto statement = connection->prepare(sql).value();
    return statement.fetch_one([](const Row& r) { return r.get<int64_t>("n"); }).value();
}

// A legacy database in WAL mode whose last row is only in the log, held open so that
// nothing checkpoints it.
struct LegacyWithLog {
    sqlite3* db = nullptr;
    explicit LegacyWithLog(const fs::path& path) {
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                     "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
                     "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
                     "INSERT INTO meetings VALUES ('old', 'Old', 'c', 'u');",
                     nullptr, nullptr, nullptr);
    }
    ~LegacyWithLog() { sqlite3_close(db); }
};

TEST(DatabaseManager, FirstRunCreatesDirectoryAndWalFile) {
    testing_support::TempDir dir;
    fs::path data = dir.path() / "deep" / "data";
    auto manager = DatabaseManager::open_in_app_dir(data);
    ASSERT_TRUE(manager.has_value()) << manager.error();
    EXPECT_TRUE(fs::exists(data / "meeting_minutes.sqlite"));
    EXPECT_EQ(count(manager->pool(), "SELECT count(*) AS n FROM _migration_ledger"), 42);
    auto connection = manager->pool().acquire().value();
    auto mode = connection->prepare("PRAGMA journal_mode").value();
    EXPECT_EQ(
        mode.fetch_one([](const Row& r) { return r.get<std::string>("journal_mode"); }).value(),
        "wal");
}

TEST(DatabaseManager, UnresolvedDirectoryIsAConfigurationError) {
    auto manager =
        DatabaseManager::open_in_app_dir(Result<fs::path>(std::unexpected<std::string>("no home")));
    ASSERT_FALSE(manager.has_value());
    EXPECT_EQ(manager.error(), "error with configuration: failed to get app data dir: no home");
}

TEST(DatabaseManager, LegacyFileIsCopiedWithItsLogAndKept) {
    testing_support::TempDir dir;
    LegacyWithLog legacy(dir.path() / "meeting_minutes.db");
    auto manager = DatabaseManager::open_in_app_dir(dir.path());
    ASSERT_TRUE(manager.has_value()) << manager.error();
    // The row that lived only in the legacy file's write-ahead log arrived.
    EXPECT_EQ(count(manager->pool(), "SELECT count(*) AS n FROM meetings WHERE id = 'old'"), 1);
    EXPECT_TRUE(fs::exists(dir.path() / "meeting_minutes.db"));
    // Migrations ran on the copy: the copy already had `meetings`, which the first script
    // keeps, and the later columns were added.
    EXPECT_EQ(count(manager->pool(), "SELECT count(*) AS n FROM meetings WHERE tags = '[]'"), 1);
}

TEST(DatabaseManager, ExistingDatabaseWinsOverLegacyFile) {
    testing_support::TempDir dir;
    ASSERT_TRUE(DatabaseManager::open_in_app_dir(dir.path()).has_value());
    LegacyWithLog legacy(dir.path() / "meeting_minutes.db");
    auto manager = DatabaseManager::open_in_app_dir(dir.path());
    ASSERT_TRUE(manager.has_value());
    EXPECT_EQ(count(manager->pool(), "SELECT count(*) AS n FROM meetings"), 0);
}

TEST(DatabaseManager, ImportCopiesChosenFileAndMigratesIt) {
    testing_support::TempDir dir;
    fs::path chosen = dir.path() / "chosen.db";
    { LegacyWithLog legacy(chosen); }
    fs::path data = dir.path() / "data";
    auto manager = DatabaseManager::import_legacy_database(chosen.string(), data);
    ASSERT_TRUE(manager.has_value()) << manager.error();
    EXPECT_TRUE(fs::exists(data / "meeting_minutes.db"));
    EXPECT_EQ(count(manager->pool(), "SELECT count(*) AS n FROM meetings WHERE id = 'old'"), 1);
}

TEST(DatabaseManager, ImportRefusesWhatItCannotBringIn) {
    testing_support::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path not_sqlite = dir.path() / "notes.db";
    std::ofstream(not_sqlite) << "plain text, not a database at all, long enough to have a header";

    auto missing = DatabaseManager::import_legacy_database((dir.path() / "nope.db").string(), data);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().rfind("error communicating with database: ", 0), 0u);
    auto garbage = DatabaseManager::import_legacy_database(not_sqlite.string(), data);
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error(), "error returned from database: file is not a database");
    EXPECT_TRUE(fs::is_empty(data));

    // With meeting_minutes.sqlite in place the copy would never be read: refuse. A missing
    // chosen file still fails as the I/O error it is.
    ASSERT_TRUE(DatabaseManager::open_in_app_dir(data).has_value());
    auto still_missing =
        DatabaseManager::import_legacy_database((dir.path() / "nope.db").string(), data);
    ASSERT_FALSE(still_missing.has_value());
    EXPECT_EQ(still_missing.error(),
              "error communicating with database: " + (dir.path() / "nope.db").string() +
                  ": No such file or directory");
    fs::path chosen = dir.path() / "chosen.db";
    { LegacyWithLog legacy(chosen); }
    auto existing = DatabaseManager::import_legacy_database(chosen.string(), data);
    ASSERT_FALSE(existing.has_value());
    EXPECT_EQ(existing.error(), "a database already exists at " +
                                    (data / "meeting_minutes.sqlite").string() +
                                    "; nothing was imported");
    EXPECT_FALSE(fs::exists(data / "meeting_minutes.db"));
}

TEST(DatabaseManager, CascadeWorksOnEveryPoolConnection) {
    testing_support::TempDir dir;
    auto manager = DatabaseManager::open_in_app_dir(dir.path()).value();
    std::vector<PooledConnection> held;
    for (int i = 0; i < 3; ++i) held.push_back(manager.pool().acquire().value());
    ASSERT_TRUE(held[0]
                    ->execute_batch(
                        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', "
                        "'t', 'c', 'u');"
                        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES "
                        "('t', 'm', 'x', 'y');"
                        "INSERT INTO user_notes (meeting_id) VALUES ('m');"
                        "INSERT INTO summary_revisions (meeting_id, revision, content) VALUES "
                        "('m', 1, '{}');"
                        "INSERT INTO meeting_chunks (id, meeting_id, chunk_index, text_content, "
                        "created_at) VALUES ('c', 'm', 0, 'x', 'now');"
                        "INSERT INTO action_items (id, meeting_id, text) VALUES ('a', 'm', 'x');")
                    .has_value());
    ASSERT_TRUE(held[2]->execute_batch("DELETE FROM meetings WHERE id = 'm'").has_value());
    held.clear();
    EXPECT_EQ(count(manager.pool(),
                    "SELECT (SELECT count(*) FROM transcripts) + (SELECT count(*) FROM "
                    "user_notes) + (SELECT count(*) FROM summary_revisions) + (SELECT count(*) "
                    "FROM meeting_chunks) + (SELECT count(*) FROM action_items) AS n"),
              0);
}

TEST(DatabaseManager, ColumnDefaultsOfTheSchema) {
    testing_support::TempDir dir;
    auto manager = DatabaseManager::open_in_app_dir(dir.path()).value();
    auto connection = manager.pool().acquire().value();
    ASSERT_TRUE(
        connection
            ->execute_batch("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', "
                            "'t', 'c', 'u');"
                            "INSERT INTO user_notes (meeting_id) VALUES ('m');"
                            "INSERT INTO summary_revisions (meeting_id, revision, content) VALUES "
                            "('m', 1, '{}');"
                            "INSERT INTO notifications (id, title, body) VALUES ('n', 't', 'b');"
                            "INSERT INTO action_item_extractions (meeting_id) VALUES ('m');")
            .has_value());
    EXPECT_EQ(count(manager.pool(),
                    "SELECT count(*) AS n FROM user_notes WHERE length(id) = 32 AND id = "
                    "lower(id) AND content_json = '[]'"),
              1);
    EXPECT_EQ(count(manager.pool(),
                    "SELECT count(*) AS n FROM meetings WHERE status = 'completed' AND "
                    "is_private = 1 AND title_user_set = 0 AND tags = '[]'"),
              1);
    EXPECT_EQ(count(manager.pool(),
                    "SELECT count(*) AS n FROM summary_revisions WHERE reason = "
                    "'auto_save'"),
              1);
    EXPECT_EQ(count(manager.pool(),
                    "SELECT count(*) AS n FROM notifications WHERE category = 'system' AND "
                    "priority = 'normal' AND is_read = 0 AND delivered = 0"),
              1);
    EXPECT_EQ(count(manager.pool(),
                    "SELECT count(*) AS n FROM action_item_extractions WHERE status = 'pending'"),
              1);
    // A second note row for one meeting, and two segments with one sequence id, are refused;
    // NULL sequence ids do not collide.
    EXPECT_FALSE(
        connection->execute_batch("INSERT INTO user_notes (meeting_id) VALUES ('m')").has_value());
    EXPECT_TRUE(connection
                    ->execute_batch("INSERT INTO transcripts (id, meeting_id, transcript, "
                                    "timestamp) VALUES ('a', 'm', 'x', 'y'), ('b', 'm', 'x', 'y')")
                    .has_value());
    EXPECT_FALSE(connection
                     ->execute_batch("INSERT INTO transcripts (id, meeting_id, transcript, "
                                     "timestamp, sequence_id) VALUES ('c', 'm', 'x', 'y', 1), "
                                     "('d', 'm', 'x', 'y', 1)")
                     .has_value());
}

}  // namespace
}  // namespace database
