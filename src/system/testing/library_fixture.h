#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/testing/test_db.h"
#include "system/orphan_finalizer.h"
#include "testing/command_harness.h"

// The fixture of the meeting-library tests: a migrated database in a temporary folder and an
// in-memory credential store, both managed by a command harness, queries over the database,
// and a summary service that records the jobs it is given. Tests only.
namespace sys::testing {

struct LibraryFixture : ::testing::Test {
    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    std::shared_ptr<database::AppState> state;
    std::shared_ptr<database::testing::MemoryCredentialStore> keys =
        std::make_shared<database::testing::MemoryCredentialStore>();
    std::atomic<int> job_count{0};

    void SetUp() override {
        state = std::make_shared<database::AppState>(
            database::AppState{database::testing::open_copy(dir.path())});
        h.states.manage(state);
        h.states.manage<platform::CredentialStore>(keys);
    }

    const database::Pool& pool() { return state->db_manager.pool(); }
    void exec(const std::string& sql) {
        auto connection = pool().acquire();
        ASSERT_TRUE(connection) << connection.error();
        auto done = (*connection)->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    // The column "v" of the query's one row; nullopt for no row or NULL.
    std::optional<std::string> text_of(const std::string& sql) {
        auto connection = pool().acquire();
        auto statement = (*connection)->prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        auto row = statement->fetch_optional(
            [](const database::Row& r) { return r.get<std::optional<std::string>>("v"); });
        EXPECT_TRUE(row) << row.error();
        return row && *row ? **row : std::nullopt;
    }
    // The column "n" of the query's one row.
    int64_t count(const std::string& sql) {
        auto connection = pool().acquire();
        auto statement = (*connection)->prepare(sql);
        return statement->fetch_one([](const database::Row& r) { return r.get<int64_t>("n"); })
            .value();
    }

    // Manages a summary service that records each job it is given and ends it at once.
    void serve_summaries() {
        h.states.manage(std::make_shared<SummaryJobs>(SummaryJobs{
            [this](ipc::AppHandle, database::Pool, SummaryJob job) -> runtime::Task<void> {
                ++job_count;
                std::lock_guard lock(m_jobs_mutex);
                m_jobs.push_back(std::move(job));
                co_return;
            }}));
    }
    // The jobs given so far, once `expected` have come or a second has passed, and a little
    // longer so that a job too many shows too.
    std::vector<SummaryJob> started_jobs(size_t expected = 1) {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(m_jobs_mutex);
                if (m_jobs.size() >= expected) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard lock(m_jobs_mutex);
        return m_jobs;
    }

private:
    std::mutex m_jobs_mutex;
    std::vector<SummaryJob> m_jobs;
};

}  // namespace sys::testing
