#include "audio/transcription/router.h"

#include <gtest/gtest.h>

#include "testing/command_harness.h"

namespace audio::transcription::router {
namespace {

TEST(TranscriptionRouter, FlagCommandsSetTheRouteAndRefuseNonBooleans) {
    testing_support::CommandHarness harness;
    register_commands(harness.table);
    ASSERT_FALSE(suppress_whisper_env());

    EXPECT_EQ(harness.call("get_cloud_transcription_flag").value, false);
    EXPECT_TRUE(harness.call("set_cloud_transcription_flag", {{"active", true}}).ok);
    EXPECT_EQ(mode(), TranscriptionMode::Cloud);
    EXPECT_TRUE(is_cloud_route());
    EXPECT_EQ(harness.call("get_cloud_transcription_flag").value, true);

    for (auto bad : {nlohmann::json::object(), nlohmann::json{{"active", "true"}},
                     nlohmann::json{{"active", 0}}}) {
        auto reply = harness.call("set_cloud_transcription_flag", bad);
        EXPECT_FALSE(reply.ok) << bad.dump();
        EXPECT_EQ(mode(), TranscriptionMode::Cloud) << bad.dump();
    }

    set_mode(TranscriptionMode::Local);
    EXPECT_FALSE(is_cloud_route());
    EXPECT_EQ(harness.call("get_cloud_transcription_flag").value, false);
}

TEST(TranscriptionRouter, KillSwitchValues) {
    const std::pair<std::optional<std::string_view>, bool> cases[] = {
        {"1", true},  {"true", true}, {"TRUE", true}, {"True", true},   {"yes", false},
        {"0", false}, {"1 ", false},  {"", false},    {"truee", false}, {std::nullopt, false},
    };
    for (const auto& [value, on] : cases)
        EXPECT_EQ(suppress_value_is_on(value), on) << value.value_or("(unset)");
}

}  // namespace
}  // namespace audio::transcription::router
