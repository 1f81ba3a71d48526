#include "database/migrator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "database/connection.h"
#include "database/manager.h"
#include "testing/test_paths.h"

namespace database {
namespace {

std::string hex(const Checksum& digest) {
    std::string text;
    for (uint8_t byte : digest) text += fmt::format("{:02x}", byte);
    return text;
}

struct MigratorFixture : ::testing::Test {
    testing_support::TempDir dir;
    std::string path = (dir.path() / "m.sqlite").string();
    std::unique_ptr<Connection> connection;

    void SetUp() override {
        ASSERT_TRUE(Connection::create_file(path).has_value());
        connection = Connection::open(path).value();
    }
    int64_t count(const std::string& sql) {
        auto statement = connection->prepare(sql).value();
        return statement.fetch_one([](const Row& r) { return r.get<int64_t>("n"); }).value();
    }
    std::span<const Migration> first(size_t n) { return embedded_migrations().first(n); }
};

// A released script must never change: this pins each one's SHA-384.
TEST(Migrations, ScriptsKeepTheirChecksums) {
    const char* pinned[] = {
#include "database/testdata/migration_checksums.inc"
    };
    auto list = embedded_migrations();
    ASSERT_EQ(list.size(), 42u);
    ASSERT_EQ(std::size(pinned), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].version);
        EXPECT_EQ(hex(migration_checksum(list[i].script)), pinned[i]);
        if (i > 0) {
            EXPECT_LT(list[i - 1].version, list[i].version);
        }
    }
    EXPECT_EQ(list.front().description, "initial schema");
    EXPECT_EQ(list.back().version, 20260706000000);
}

TEST_F(MigratorFixture, FreshFileGetsEveryMigrationOnce) {
    ASSERT_TRUE(run_migrations(*connection, embedded_migrations()).has_value());
    EXPECT_EQ(count("SELECT count(*) AS n FROM _migration_ledger WHERE success = 1 AND "
                    "execution_time >= 0 AND length(checksum) = 48"),
              42);
    auto before = count("SELECT sum(execution_time) AS n FROM _migration_ledger");
    // Nothing runs the second time: the recorded times stay as they are.
    ASSERT_TRUE(run_migrations(*connection, embedded_migrations()).has_value());
    EXPECT_EQ(count("SELECT sum(execution_time) AS n FROM _migration_ledger"), before);
    EXPECT_EQ(count("SELECT count(*) AS n FROM _migration_ledger"), 42);
}

TEST_F(MigratorFixture, ModifiedScriptStopsTheRun) {
    ASSERT_TRUE(run_migrations(*connection, first(3)).has_value());
    std::vector<Migration> changed(embedded_migrations().begin(), embedded_migrations().end());
    std::string edited = std::string(changed[1].script) + "\n-- edited";
    changed[1].script = edited;
    auto result = run_migrations(*connection, changed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "migration 20250920155811 was previously applied but has been modified");
    EXPECT_EQ(count("SELECT count(*) AS n FROM _migration_ledger"), 3);
}

TEST_F(MigratorFixture, PartlyAppliedRowFailsBeforeAnyScript) {
    ASSERT_TRUE(run_migrations(*connection, first(2)).has_value());
    ASSERT_TRUE(connection
                    ->execute_batch("UPDATE _migration_ledger SET success = 0 WHERE "
                                    "version = 20250920155811")
                    .has_value());
    auto result = run_migrations(*connection, embedded_migrations());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "migration 20250920155811 is partially applied; fix the database and remove row "
              "20250920155811 from the _migration_ledger table");
    EXPECT_EQ(count("SELECT count(*) AS n FROM _migration_ledger"), 2);
}

TEST_F(MigratorFixture, FailingScriptLeavesNoTrace) {
    ASSERT_TRUE(run_migrations(*connection, first(2)).has_value());
    // A legacy file that already has a column the next script adds.
    ASSERT_TRUE(
        connection->execute_batch("ALTER TABLE transcripts ADD COLUMN duration REAL").has_value());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = run_migrations(*connection, embedded_migrations());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  "while executing migration 20251006000000: error returned from database: "
                  "duplicate column name: duration");
        EXPECT_EQ(count("SELECT count(*) AS n FROM _migration_ledger"), 2);
        // folder_path, added by the same script before the failing statement, is gone too.
        EXPECT_EQ(count("SELECT count(*) AS n FROM pragma_table_info('meetings') WHERE name = "
                        "'folder_path'"),
                  0);
    }
}

TEST_F(MigratorFixture, UnknownLedgerVersionsAreKept) {
    ASSERT_TRUE(run_migrations(*connection, first(1)).has_value());
    ASSERT_TRUE(connection
                    ->execute_batch("INSERT INTO _migration_ledger (version, description, "
                                    "success, checksum, execution_time) VALUES "
                                    "(29990101000000, 'from a newer build', 1, x'00', 5)")
                    .has_value());
    ASSERT_TRUE(run_migrations(*connection, embedded_migrations()).has_value());
    EXPECT_EQ(count("SELECT count(*) AS n FROM _migration_ledger"), 43);
}

TEST_F(MigratorFixture, DataMigrationsAndRebuildsKeepRows) {
    // Up to and including "add action item priority" (n 24).
    ASSERT_TRUE(run_migrations(*connection, first(24)).has_value());
    ASSERT_TRUE(connection
                    ->execute_batch(
                        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                        "('m1', 'M', 'c', 'u');"
                        "INSERT INTO action_items (id, meeting_id, text, is_flagged, priority, "
                        "sort_order, created_at, completed_at, updated_at) VALUES "
                        "('a1', 'm1', 'do it', 1, 'high', 3, 'c1', 'd1', 'u1');"
                        "INSERT INTO settings (id, provider, model, whisperModel, "
                        "ollamaEndpoint) VALUES ('1', 'p', 'm', 'w', '');"
                        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES "
                        "('t1', 'm1', 'hello', '2026-01-01T00:00:00+00:00')")
                    .has_value());
    ASSERT_TRUE(run_migrations(*connection, first(30)).has_value());
    ASSERT_TRUE(
        connection->execute_batch("UPDATE transcripts SET cleaned_text = 'Hello'").has_value());
    ASSERT_TRUE(run_migrations(*connection, embedded_migrations()).has_value());

    EXPECT_EQ(count("SELECT count(*) AS n FROM action_items WHERE id = 'a1' AND meeting_id = "
                    "'m1' AND text = 'do it' AND is_flagged = 1 AND priority = 'high' AND "
                    "sort_order = 3 AND created_at = 'c1' AND completed_at = 'd1' AND "
                    "updated_at = 'u1' AND due_date IS NULL"),
              1);
    EXPECT_EQ(count("SELECT count(*) AS n FROM settings WHERE ollamaEndpoint = "
                    "'http://localhost:11434'"),
              1);
    EXPECT_EQ(count("SELECT count(*) AS n FROM transcripts WHERE updated_at = "
                    "'2026-01-01T00:00:00+00:00'"),
              1);
    // Standalone items are allowed after the rebuild; dangling meeting ids are not.
    EXPECT_TRUE(connection->execute_batch("INSERT INTO action_items (id, text) VALUES ('a2', 'x')")
                    .has_value());
    EXPECT_FALSE(connection
                     ->execute_batch("INSERT INTO action_items (id, meeting_id, text) VALUES "
                                     "('a3', 'nope', 'x')")
                     .has_value());
}

TEST_F(MigratorFixture, CleaningEndpointIsPinnedOnlyForUsersWithCleanedText) {
    struct Case {
        const char* endpoint;  // SQL literal
        bool cleaned;
        const char* expected;  // SQL literal
    };
    const Case cases[] = {
        {"NULL", true, "'http://localhost:11434'"},
        {"''", true, "'http://localhost:11434'"},
        {"'http://gpu:1'", true, "'http://gpu:1'"},
        {"NULL", false, "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.endpoint, c.cleaned));
        testing_support::TempDir case_dir;
        std::string file = (case_dir.path() / "c.sqlite").string();
        ASSERT_TRUE(Connection::create_file(file).has_value());
        auto db = Connection::open(file).value();
        ASSERT_TRUE(run_migrations(*db, first(31)).has_value());
        ASSERT_TRUE(
            db->execute_batch(
                  fmt::format("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                              "('m', 't', 'c', 'u');"
                              "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, "
                              "cleaned_text) VALUES ('t', 'm', 'x', 'y', {});"
                              "INSERT INTO settings (id, provider, model, whisperModel, "
                              "ollamaEndpoint) VALUES ('1', 'p', 'm', 'w', {})",
                              c.cleaned ? "'X'" : "NULL", c.endpoint))
                .has_value());
        ASSERT_TRUE(run_migrations(*db, embedded_migrations()).has_value());
        auto statement =
            db->prepare(fmt::format("SELECT count(*) AS n FROM settings WHERE ollamaEndpoint IS "
                                    "{}",
                                    c.expected))
                .value();
        EXPECT_EQ(statement.fetch_one([](const Row& r) { return r.get<int64_t>("n"); }).value(), 1);
    }
}

// The schema after all migrations, as Debian's sqlite3 shell prints it, against the
// reviewed golden dump beside this test.
TEST_F(MigratorFixture, SchemaMatchesGoldenDump) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the sqlite3 command-line shell is not installed";
    const char* source = std::getenv("MURNAVEL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "MURNAVEL_SOURCE_DIR is not set (run through ctest)";
    ASSERT_TRUE(run_migrations(*connection, embedded_migrations()).has_value());
    connection.reset();
    std::string dump_path = (dir.path() / "schema.sql").string();
    ASSERT_EQ(std::system(fmt::format("sqlite3 '{}' .schema > '{}'", path, dump_path).c_str()), 0);
    auto read = [](const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    std::string golden = read(std::string(source) + "/src/database/testdata/schema.golden.sql");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(read(dump_path), golden);
}

}  // namespace
}  // namespace database
