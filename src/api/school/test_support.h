#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "api/school/school_commands.h"
#include "database/testing/test_db.h"
#include "testing/command_harness.h"

// The school commands on a fresh migrated database, called through the dispatcher. Tests only.
namespace api::school::testing {

struct SchoolHarness {
    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    std::shared_ptr<database::AppState> state;

    SchoolHarness() {
        state = std::make_shared<database::AppState>(
            database::AppState{database::testing::open_copy(dir.path())});
        h.states.manage(state);
        register_commands(h.table);
    }
    const database::Pool& pool() const { return state->db_manager.pool(); }

    testing_support::CommandReply call(const std::string& command,
                                       nlohmann::json args = nlohmann::json::object()) {
        return h.call(command, std::move(args));
    }
    // The value of a call that must succeed.
    nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto reply = call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    // The error text of a call that must fail.
    std::string fails(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto reply = call(command, std::move(args));
        EXPECT_FALSE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    void exec(const std::string& sql) {
        auto connection = pool().acquire().value();
        auto done = connection->execute_batch(sql);
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    int64_t count(const std::string& sql) {
        auto connection = pool().acquire().value();
        auto statement = connection->prepare(sql).value();
        return statement.fetch_one([](const database::Row& r) { return r.get<int64_t>("n"); })
            .value();
    }
    std::optional<std::string> text(const std::string& sql) {
        auto connection = pool().acquire().value();
        auto statement = connection->prepare(sql).value();
        return statement
            .fetch_one(
                [](const database::Row& r) { return r.get<std::optional<std::string>>("v"); })
            .value();
    }
};

inline nlohmann::json class_payload(const std::string& name) {
    return {{"name", name},
            {"startsOn", "2025-09-01"},
            {"endsOn", "2025-12-15"},
            {"weeklySlots", R"([{"weekday":1,"start":"10:00","end":"10:50"}])"},
            {"reminderMinutesBefore", 10}};
}

}  // namespace api::school::testing
