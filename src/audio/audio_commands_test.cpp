#include "audio/audio_commands.h"

#include <future>

#include <gtest/gtest.h>

#include "testing/command_harness.h"

namespace audio {
namespace {

// The reply's JSON text as the page receives it (the harness parses it, losing member order).
std::string raw_reply(testing_support::CommandHarness& harness, const std::string& command) {
    std::promise<ipc::Reply> reply;
    auto future = reply.get_future();
    ipc::Call call;
    call.command = command;
    call.args = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
    harness.table.dispatch(std::move(call), harness.app);
    return future.get().json;
}

TEST(AudioCommands, BackendChoiceAndDescriptions) {
    testing_support::CommandHarness harness;
    register_commands(harness.table);
    EXPECT_EQ(harness.call("get_current_audio_backend").value, "coreaudio") << "the default";
    EXPECT_EQ(harness.call("get_available_audio_backends").value,
              nlohmann::json::array({"screencapturekit", "coreaudio"}));
    const auto info = harness.call("get_audio_backend_info").value;
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], (nlohmann::json{{"id", "screencapturekit"},
                                       {"name", "ScreenCaptureKit"},
                                       {"description",
                                        "Apple's ScreenCaptureKit framework - Higher level API "
                                        "with good compatibility"}}));
    EXPECT_EQ(info[1]["id"], "coreaudio");
    EXPECT_EQ(info[1]["name"], "Core Audio");
    EXPECT_EQ(raw_reply(harness, "get_audio_backend_info").substr(0, 40),
              R"([{"id":"screencapturekit","name":"Screen)")
        << "members in wire order";

    struct Case {
        const char* text;
        const char* current;  // null: rejected
    };
    const Case cases[] = {
        {"ScreenCaptureKit", "screencapturekit"},
        {"CORE_AUDIO", "coreaudio"},
        {"screencapturekit", "screencapturekit"},
        {"CoreAudio", "coreaudio"},
        {"", nullptr},
        {"pulse", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto before = harness.call("get_current_audio_backend").value;
        auto reply = harness.call("set_audio_backend", {{"backend", c.text}});
        if (!c.current) {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.value, std::string("Invalid backend: ") + c.text);
            EXPECT_EQ(harness.call("get_current_audio_backend").value, before);
            continue;
        }
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.value, nullptr);
        EXPECT_EQ(harness.call("get_current_audio_backend").value, c.current);
    }
}

}  // namespace
}  // namespace audio
