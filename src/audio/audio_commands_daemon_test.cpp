#include "audio/audio_commands.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/pulse/test_daemon.h"
#include "testing/command_harness.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace platform::pulse::testing_support;

TEST(AudioCommandsDaemon, DevicesOutputsAndSystemCapture) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::CommandHarness harness;
    register_commands(harness.table);
    auto devices = harness.call("get_audio_devices");
    ASSERT_TRUE(devices.ok) << devices.value;
    EXPECT_EQ(devices.value[0],
              (nlohmann::json{{"name", "Virtual_Microphone"}, {"device_type", "Input"}}));
    const auto has = [&](const char* name, const char* type) {
        for (const auto& d : devices.value)
            if (d["name"] == name && d["device_type"] == type) return true;
        return false;
    };
    EXPECT_TRUE(has("Speakers", "Output"));
    EXPECT_TRUE(has("Headphones", "Output"));
    EXPECT_FALSE(has("Monitor of Speakers", "Input")) << "monitors are no microphones";
    EXPECT_EQ(devices.value.back()["name"], "Speakers") << "speakers come last";

    auto outputs = harness.call("list_system_audio_devices_command");
    ASSERT_TRUE(outputs.ok);
    EXPECT_NE(std::find(outputs.value.begin(), outputs.value.end(), "Headphones"),
              outputs.value.end());

    EXPECT_EQ(harness.call("get_active_audio_output").value,
              (nlohmann::json{{"device_name", "Speakers"},
                              {"is_bluetooth", false},
                              {"sample_rate", 44100},
                              {"device_type", "Speaker"}}));

    auto capture = harness.call("start_system_audio_capture_command");
    EXPECT_TRUE(capture.ok) << capture.value;
    EXPECT_EQ(capture.value, "System audio capture started successfully");
}

TEST(AudioCommandsDaemon, LevelsAreMeasured) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto speech = make_speech(dir.path(), "the meeting starts now", 0.0);
    ::testing_support::CommandHarness harness;
    register_commands(harness.table);
    harness.record("audio-levels");
    ASSERT_TRUE(harness
                    .call("start_audio_level_monitoring",
                          {{"deviceNames", {"Virtual_Microphone", "No Such Device"}}})
                    .ok);
    EXPECT_EQ(harness.call("is_audio_level_monitoring").value, true);
    std::this_thread::sleep_for(600ms);
    const std::size_t silent = harness.recorded().size();
    ASSERT_TRUE(play(speech, "mic_feed"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(harness.call("stop_audio_level_monitoring").ok);
    EXPECT_EQ(harness.call("is_audio_level_monitoring").value, false);
    const auto events = harness.recorded();
    ASSERT_GT(silent, 2u);
    float loudest = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& levels = events[i].second["levels"];
        ASSERT_EQ(levels.size(), 2u);
        EXPECT_EQ(levels[0]["device_type"], "input");
        EXPECT_EQ(levels[1]["device_name"], "No Such Device");
        EXPECT_EQ(levels[1]["rms_level"], 0.0) << "an unknown name stays at 0";
        if (i > 0 && i < silent) {
            EXPECT_EQ(levels[0]["is_active"], false) << "silence at tick " << i;
            EXPECT_LT(levels[0]["peak_level"].get<float>(), 0.01f);
        }
        if (i >= silent) loudest = std::max(loudest, levels[0]["peak_level"].get<float>());
    }
    EXPECT_GT(loudest, 0.1f) << "speech shows on the bar";
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(harness.recorded().size(), events.size() + 1) << "at most one tick after the stop";
}

}  // namespace
}  // namespace audio
