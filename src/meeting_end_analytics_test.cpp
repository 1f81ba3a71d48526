#include "meeting_end_analytics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analytics/commands.h"
#include "net/test_http_server.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"

namespace murnavel {
namespace {

// A stop's figures reach the capture peer under their own names; without a database both
// configurations read "unknown".
TEST(MeetingEndAnalytics, TheReportReachesTheCapturePeer) {
    net::testing::TestHttpServer peer;
    peer.set_route("/i/v0/e/", {.status = 200, .body = "{\"status\":1}"});
    testing_support::CommandHarness harness;
    analytics::register_commands(harness.table);
    {
        testing_support::ScopedEnv key("MURNAVEL_ANALYTICS_KEY",
                                       "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG");
        testing_support::ScopedEnv host("MURNAVEL_ANALYTICS_HOST", peer.base_url());
        ASSERT_TRUE(harness.call("init_analytics", nlohmann::json::object()).ok);
    }
    ASSERT_TRUE(harness.call("identify_user", {{"userId", "user_1"}}).ok);

    audio::recording_commands::MeetingEndedReport report;
    report.meeting_id = "meeting-1";
    report.total_duration_seconds = 125.5;
    report.active_duration_seconds = 120.0;
    report.pause_duration_seconds = 5.5;
    report.microphone_device_type = "Bluetooth";
    report.system_audio_device_type = "Wired";
    report.chunks_processed = 42;
    report.transcript_segments_count = 7;
    report.had_fatal_error = true;
    auto hook = meeting_end_hook();
    auto tracked = runtime::block_on(hook(harness.app, report));
    EXPECT_TRUE(tracked) << tracked.error();

    nlohmann::json ended;
    for (const auto& request : peer.requests()) {
        auto body = nlohmann::json::parse(request.body);
        if (body["event"] == "meeting_ended") ended = body["properties"];
    }
    ASSERT_TRUE(ended.is_object());
    const std::pair<const char*, const char*> expected[] = {
        {"transcription_provider", "unknown"}, {"transcription_model", "unknown"},
        {"summary_provider", "unknown"},       {"summary_model", "unknown"},
        {"total_duration_seconds", "125.5"},   {"active_duration_seconds", "120"},
        {"pause_duration_seconds", "5.5"},     {"microphone_device_type", "Bluetooth"},
        {"system_audio_device_type", "Wired"}, {"chunks_processed", "42"},
        {"transcript_segments_count", "7"},    {"had_fatal_error", "true"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(ended[name], value) << name;
    analytics::set_client(nullptr);
}

}  // namespace
}  // namespace murnavel
