#include "local_ai/local_ai_commands.h"

#include <gtest/gtest.h>

#include "local_ai/local_ai.h"
#include "testing/command_harness.h"

namespace local_ai {
namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        reset_for_tests();
        register_commands(m_harness.table);
    }
    void TearDown() override { reset_for_tests(); }

    // The answer's JSON, or "err " and the error text.
    std::string call(const std::string& command, const char* args) {
        auto reply = m_harness.call(command, nlohmann::json::parse(args));
        return reply.ok ? reply.value.dump() : "err " + reply.value.get<std::string>();
    }

    testing_support::CommandHarness m_harness;
};

TEST_F(Commands, RouteFlagsFromTheInterface) {
    struct Case {
        const char* command;
        const char* args;
        const char* reply;
        bool cloud;  // the flags after the call, in sequence
        bool recording;
    } cases[] = {
        {"set_cloud_route_active", R"({"active":false})", "null", false, false},
        {"set_local_recording", R"({"active":true})", "null", false, true},
        {"set_cloud_route_active", R"({"active":true})", "null", true, true},
        {"set_local_recording", R"({})",
         "err invalid args `active` for command `set_local_recording`: command "
         "set_local_recording missing required key active",
         true, true},
        {"set_local_recording", R"({"active":false})", "null", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << " " << c.args);
        EXPECT_EQ(call(c.command, c.args), c.reply);
        EXPECT_EQ(cloud_route_active(), c.cloud);
        EXPECT_EQ(local_recording(), c.recording);
    }
    // The gate reads what the commands set.
    EXPECT_FALSE(require(false, "Whisper model"));
    EXPECT_EQ(call("set_local_recording", R"({"active":true})"), "null");
    EXPECT_TRUE(require(false, "Whisper model"));
}

}  // namespace
}  // namespace local_ai
