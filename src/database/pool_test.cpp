#include "database/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "database/errors.h"
#include "database/repositories/folder.h"
#include "database/testing/test_db.h"
#include "testing/eventually.h"
#include "testing/test_paths.h"

namespace database {
namespace {

struct PoolFixture : ::testing::Test {
    testing_support::TempDir dir;
    std::string path = (dir.path() / "pool.sqlite").string();
    void SetUp() override { ASSERT_TRUE(Connection::create_file(path).has_value()); }
};

TEST_F(PoolFixture, EveryConnectionHasForeignKeysAndBusyTimeout) {
    auto pool = Pool::open(path).value();
    std::vector<PooledConnection> held;
    for (int i = 0; i < 3; ++i) held.push_back(pool.acquire().value());
    for (auto& connection : held) {
        auto statement = connection->prepare("PRAGMA foreign_keys").value();
        EXPECT_EQ(statement.fetch_one([](const Row& r) { return r.get<int64_t>("foreign_keys"); })
                      .value(),
                  1);
        auto timeout = connection->prepare("PRAGMA busy_timeout").value();
        EXPECT_EQ(timeout.fetch_one([](const Row& r) { return r.get<int64_t>("timeout"); }).value(),
                  5000);
    }
    EXPECT_EQ(pool.size(), 3u);
}

TEST_F(PoolFixture, NewFileIsInWalMode) {
    auto pool = Pool::open(path).value();
    auto connection = pool.acquire().value();
    auto statement = connection->prepare("PRAGMA journal_mode").value();
    EXPECT_EQ(statement.fetch_one([](const Row& r) { return r.get<std::string>("journal_mode"); })
                  .value(),
              "wal");
}

TEST_F(PoolFixture, OpenRefusesMissingFile) {
    auto pool = Pool::open((dir.path() / "absent.sqlite").string());
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error(), "error returned from database: unable to open database file");
}

TEST_F(PoolFixture, AcquireTimesOutWhenAllConnectionsAreBorrowed) {
    PoolOptions options;
    options.max_connections = 2;
    options.acquire_timeout = std::chrono::milliseconds(100);
    auto pool = Pool::open(path, options).value();
    auto first = pool.acquire().value();
    auto second = pool.acquire().value();
    auto third = pool.acquire();
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error(), errors::kPoolTimedOut);
}

TEST_F(PoolFixture, WaitersAreServedInArrivalOrder) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = Pool::open(path, options).value();
    auto held = std::make_unique<PooledConnection>(pool.acquire().value());
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto connection = pool.acquire();
            ASSERT_TRUE(connection.has_value());
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        // Each waiter is queued before the next one starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    held.reset();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_LE(pool.size(), 1u);
}

TEST_F(PoolFixture, ConnectionLeftInTransactionIsRolledBackBeforeReuse) {
    PoolOptions options;
    options.max_connections = 1;
    auto pool = Pool::open(path, options).value();
    {
        auto connection = pool.acquire().value();
        ASSERT_TRUE(connection
                        ->execute_batch("CREATE TABLE t (x INTEGER); BEGIN; "
                                        "INSERT INTO t VALUES (1)")
                        .has_value());
    }
    auto connection = pool.acquire().value();
    EXPECT_TRUE(connection->is_autocommit());
    auto count = connection->prepare("SELECT count(*) AS n FROM t").value();
    EXPECT_EQ(count.fetch_one([](const Row& r) { return r.get<int64_t>("n"); }).value(), 0);
}

TEST_F(PoolFixture, ExpiredConnectionsAreClosed) {
    PoolOptions options;
    options.idle_timeout = std::chrono::milliseconds(20);
    auto pool = Pool::open(path, options).value();
    EXPECT_EQ(pool.idle_count(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The next acquisition finds the idle one expired and opens a fresh connection.
    auto connection = pool.acquire().value();
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.idle_count(), 0u);

    PoolOptions short_life;
    short_life.max_lifetime = std::chrono::milliseconds(10);
    auto aging = Pool::open(path, short_life).value();
    {
        auto old = aging.acquire().value();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(aging.size(), 0u);  // closed on return instead of going idle
}

TEST_F(PoolFixture, StatementsAreReusedAndNestedUseGetsItsOwn) {
    auto pool = Pool::open(path).value();
    auto connection = pool.acquire().value();
    ASSERT_TRUE(connection
                    ->execute_batch("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES "
                                    "(1), (2)")
                    .has_value());
    const char* sql = "SELECT x FROM t ORDER BY x";
    auto outer = connection->prepare(sql).value();
    ASSERT_TRUE(outer.step().value());
    {
        auto inner = connection->prepare(sql).value();  // same text while outer runs
        auto all = inner.fetch_all([](const Row& r) { return r.get<int64_t>("x"); }).value();
        EXPECT_EQ(all, (std::vector<int64_t>{1, 2}));
    }
    EXPECT_EQ(outer.row().get<int64_t>("x").value(), 1);
    ASSERT_TRUE(outer.step().value());
    EXPECT_EQ(outer.row().get<int64_t>("x").value(), 2);
}

TEST_F(PoolFixture, RowReadersNameTheColumn) {
    auto pool = Pool::open(path).value();
    auto connection = pool.acquire().value();
    auto statement = connection->prepare("SELECT 'text' AS t, NULL AS n, 7 AS i, 2.5 AS r").value();
    ASSERT_TRUE(statement.step().value());
    auto row = statement.row();
    EXPECT_EQ(row.get<std::string>("missing").error(), "no column found for name: missing");
    EXPECT_EQ(row.get<std::string>("n").error(),
              "error occurred while decoding column \"n\": unexpected null");
    EXPECT_EQ(row.get<int64_t>("t").error(),
              "error occurred while decoding column \"t\": mismatched types; expected INTEGER, "
              "found TEXT");
    EXPECT_EQ(row.get<std::optional<std::string>>("n").value(), std::nullopt);
    EXPECT_EQ(row.get<bool>("i").value(), true);
    EXPECT_EQ(row.get<double>("r").value(), 2.5);
    EXPECT_EQ(row.get<UtcTime>("t").error(),
              "error occurred while decoding column \"t\": invalid timestamp: text");
}

// The kind is read from SQLite's result code, the text stays execute's: a UNIQUE or PRIMARY KEY
// refusal is Unique, any other failure Other.
TEST_F(PoolFixture, ExecuteWithKindNamesTheFailureBesideItsText) {
    auto pool = Pool::open(path).value();
    auto connection = pool.acquire().value();
    ASSERT_TRUE(connection
                    ->execute_batch("CREATE TABLE t (id TEXT PRIMARY KEY, name TEXT UNIQUE, "
                                    "n INTEGER NOT NULL); INSERT INTO t VALUES ('a', 'x', 1)")
                    .has_value());
    struct Case {
        const char* what;
        const char* sql;
        errors::Kind kind;
    };
    const Case cases[] = {
        {"primary key", "INSERT INTO t VALUES ('a', 'y', 1)", errors::Kind::Unique},
        {"unique column", "INSERT INTO t VALUES ('b', 'x', 1)", errors::Kind::Unique},
        {"not null", "INSERT INTO t VALUES ('c', 'z', NULL)", errors::Kind::Other},
        {"no such table", "INSERT INTO missing VALUES (1)", errors::Kind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plain = connection->execute(c.sql);
        ASSERT_FALSE(plain.has_value());
        auto kinded = connection->execute_with_kind(c.sql);
        ASSERT_FALSE(kinded.has_value());
        EXPECT_EQ(kinded.error().kind, c.kind);
        EXPECT_EQ(kinded.error().message, plain.error());
    }
    EXPECT_EQ(connection->execute_with_kind("INSERT INTO t VALUES ('d', 'w', 4)").value(), 1);
}

// Writes that find a statement of their own connection still holding a read kept every
// checkpoint from copying the log back (3,000 folders left a 55 MB log beside a 4 KB file).
TEST(WriteAheadLog, StaysSmallWhileWritingAndIsEmptiedOnceIdle) {
    testing::TestDatabase db;
    const auto log = db.dir.path() / (std::string(kDatabaseFileName) + "-wal");
    auto log_bytes = [&] {
        std::error_code ec;
        auto size = std::filesystem::file_size(log, ec);
        return ec ? std::uintmax_t(0) : size;
    };
    std::uintmax_t largest = 0;
    for (int i = 0; i < 3000; ++i) {
        auto made = repositories::FolderRepository::create_folder(
            db.pool(), "Folder " + std::to_string(i), std::nullopt, std::nullopt);
        ASSERT_TRUE(made.has_value()) << made.error();
        largest = std::max(largest, log_bytes());
    }
    EXPECT_EQ(db.count("SELECT COUNT(*) AS n FROM folders"), 3000);
    // The automatic checkpoint restarts the log at about 1,000 pages (4 MB).
    EXPECT_LT(largest, 6u * 1024 * 1024);
    EXPECT_TRUE(
        testing_support::eventually([&] { return log_bytes() == 0; }, std::chrono::seconds(30)))
        << "the log still holds " << log_bytes() << " bytes";
    EXPECT_EQ(db.count("SELECT COUNT(*) AS n FROM folders"), 3000);
}

}  // namespace
}  // namespace database
