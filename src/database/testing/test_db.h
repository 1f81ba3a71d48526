/*
 * Gives each database test its own migrated database. migrated_template builds one migrated file
 * per process in a static temporary folder. open_copy copies that file into a test's folder and
 * opens it there. TestDatabase pairs a temporary folder with a manager opened that way and adds
 * small SQL helpers. MemoryCredentialStore replaces the platform credential store with a
 * mutex-guarded map, plus switches that make reads or writes fail.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "database/manager.h"
#include "platform/credential_store.h"
#include "testing/test_paths.h"

// Test helpers of the database module: a migrated database in a temporary folder and an
// in-memory credential store.
namespace database::testing {

// A migrated database file, made once per test process and copied for each test: running
// the 42 migrations with their commits costs far more than the copy.
inline const std::filesystem::path& migrated_template() {
    // A function-local static, so the folder and the template file in it last until process end
    // and stay valid for every later copy.
    static testing_support::TempDir dir;
    // The lambda runs once, on the first call. Opening the manager in the folder creates and
    // migrates the file; `made` is dropped at the end of the lambda and only the path is kept.
    static const std::filesystem::path file = [] {
        auto made = DatabaseManager::open_in_app_dir(dir.path());
        // EXPECT rather than ASSERT because ASSERT_* can only return from void functions. The
        // failure is charged to whichever test called first.
        EXPECT_TRUE(made.has_value());
        return dir.path() / kDatabaseFileName;
    }();
    return file;
}

// Copies the template under kDatabaseFileName into `folder` and then opens it there, so the
// manager finds a database that is already migrated.
inline DatabaseManager open_copy(const std::filesystem::path& folder) {
    EXPECT_TRUE(
        copy_database_file(migrated_template().string(), (folder / kDatabaseFileName).string())
            .has_value());
    return DatabaseManager::open_in_app_dir(folder).value();
}

struct TestDatabase {
    testing_support::TempDir dir;
    // Members initialise in declaration order, so `dir` exists before open_copy uses its path.
    // Placing `manager` above `dir` would open in a folder not yet made.
    DatabaseManager manager = open_copy(dir.path());
    const Pool& pool() const { return manager.pool(); }

    // execute_batch lets `sql` hold several statements. ASSERT_TRUE returns only from exec, not
    // from the calling test.
    void exec(const std::string& sql) {
        auto connection = pool().acquire().value();
        auto done = connection->execute_batch(sql);
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    // The query must name its result column `n`, for example "SELECT COUNT(*) AS n FROM meetings";
    // the first row's value is returned.
    int64_t count(const std::string& sql) {
        auto connection = pool().acquire().value();
        auto statement = connection->prepare(sql).value();
        return statement.fetch_one([](const Row& r) { return r.get<int64_t>("n"); }).value();
    }
    // Reads column `v` as an optional, so a SQL NULL comes back as nullopt.
    std::optional<std::string> text(const std::string& sql) {
        auto connection = pool().acquire().value();
        auto statement = connection->prepare(sql).value();
        return statement
            .fetch_one([](const Row& r) { return r.get<std::optional<std::string>>("v"); })
            .value();
    }
    // The extras are pasted straight after the fixed columns and values, so each must start with a
    // comma: add_meeting("m1", ", col", ", 'x'") inserts id m1 with title "Title m1".
    void add_meeting(const std::string& id, const std::string& extra_columns = "",
                     const std::string& extra_values = "") {
        exec("INSERT INTO meetings (id, title, created_at, updated_at" + extra_columns +
             ") VALUES ('" + id + "', 'Title " + id +
             "', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'" + extra_values + ")");
    }
};

class MemoryCredentialStore : public platform::CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view account) override {
        // A failure returns before the map is touched, so a failing read or write leaves the
        // stored items as they were.
        if (fail_reads) return error(std::string("credential store unavailable: test"));
        std::lock_guard lock(m_mutex);
        auto found = m_items.find(std::string(account));
        // An unknown account is a success with no value, not an error.
        if (found == m_items.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    Result<void> set(std::string_view account, std::string_view secret) override {
        if (fail_writes) return error(std::string("credential store unavailable: test"));
        std::lock_guard lock(m_mutex);
        // Setting an existing account overwrites its secret.
        m_items[std::string(account)] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view account) override {
        if (fail_writes) return error(std::string("credential store unavailable: test"));
        std::lock_guard lock(m_mutex);
        // Removing an account that is absent still succeeds.
        m_items.erase(std::string(account));
        return {};
    }
    size_t size() {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    // Set before use: a store whose reads, or whose writes and removals, fail.
    bool fail_reads = false;
    bool fail_writes = false;

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_items;
};

}  // namespace database::testing
