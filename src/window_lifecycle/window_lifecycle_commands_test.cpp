#include "window_lifecycle/window_lifecycle_commands.h"

#include <gtest/gtest.h>

#include "testing/command_harness.h"
#include "window_lifecycle/fake_recording_control.h"

namespace window_lifecycle {
namespace {

// The interface's updater and quit dialog asked for a command that no table held.
TEST(RecordingStateCommand, AnswersTheControlInForce) {
    testing_support::CommandHarness h;
    register_commands(h.table);
    auto control = std::make_shared<testing::FakeRecordingControl>();
    install_recording_control(control);
    const struct {
        const char* name;
        RecordingStateInfo state;
        const char* answer;
    } cases[] = {
        {"stopped", {}, R"({"is_recording":false,"is_paused":false,"meeting_id":null})"},
        {"recording",
         {true, false, "m-1"},
         R"({"is_recording":true,"is_paused":false,"meeting_id":"m-1"})"},
        {"paused",
         {true, true, "m-1"},
         R"({"is_recording":true,"is_paused":true,"meeting_id":"m-1"})"},
        {"no meeting id",
         {true, false, {}},
         R"({"is_recording":true,"is_paused":false,"meeting_id":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control->set_state(c.state);
        auto reply = h.call("get_recording_state");
        ASSERT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(reply.value, nlohmann::json::parse(c.answer));
    }
}

}  // namespace
}  // namespace window_lifecycle
