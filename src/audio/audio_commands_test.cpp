#include "audio/audio_commands.h"

#include <gtest/gtest.h>

#include "testing/command_harness.h"

namespace audio {
namespace {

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

    struct Case {
        const char* text;
        const char* current;  // null: rejected
    };
    const Case cases[] = {
        {"ScreenCaptureKit", "screencapturekit"}, {"CORE_AUDIO", "coreaudio"},
        {"screencapturekit", "screencapturekit"}, {"CoreAudio", "coreaudio"},
        {"", nullptr},                            {"pulse", nullptr},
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
