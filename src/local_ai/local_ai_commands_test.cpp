#include "local_ai/local_ai_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "ipc/command_table.h"
#include "local_ai/local_ai.h"

namespace local_ai {
namespace {

struct Commands : ::testing::Test {
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app{events, states};
    ipc::CommandTable table;

    void SetUp() override {
        reset_for_tests();
        register_commands(table);
    }
    void TearDown() override { reset_for_tests(); }

    // "ok <json>" or "err <json>".
    std::string call(const std::string& command, const std::string& args) {
        std::promise<ipc::Reply> reply;
        auto future = reply.get_future();
        ipc::Call call;
        call.command = command;
        call.args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(args));
        call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
        if (!table.dispatch(std::move(call), app)) return "unhandled";
        auto r = future.get();
        return (r.ok ? "ok " : "err ") + r.json;
    }
};

TEST_F(Commands, RouteFlagsFromTheInterface) {
    struct Case {
        const char* command;
        const char* args;
        const char* reply;
        bool cloud;  // the flags after the call, in sequence
        bool recording;
    } cases[] = {
        {"set_cloud_route_active", R"({"active":false})", "ok null", false, false},
        {"set_local_recording", R"({"active":true})", "ok null", false, true},
        {"set_cloud_route_active", R"({"active":true})", "ok null", true, true},
        {"set_local_recording", R"({})",
         R"(err "invalid args `active` for command `set_local_recording`: command set_local_recording missing required key active")",
         true, true},
        {"set_local_recording", R"({"active":false})", "ok null", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << " " << c.args);
        EXPECT_EQ(call(c.command, c.args), c.reply);
        EXPECT_EQ(cloud_route_active(), c.cloud);
        EXPECT_EQ(local_recording(), c.recording);
    }
    // The gate reads what the commands set.
    EXPECT_FALSE(require(false, "Whisper model"));
    EXPECT_EQ(call("set_local_recording", R"({"active":true})"), "ok null");
    EXPECT_TRUE(require(false, "Whisper model"));
}

}  // namespace
}  // namespace local_ai
