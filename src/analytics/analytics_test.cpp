#include "analytics/analytics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analytics/commands.h"
#include "net/test_http_server.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"
#include "version.h"

namespace analytics {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

constexpr const char* kKey = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

// The capture peer: every request it received, parsed.
std::vector<nlohmann::json> captured(const net::testing::TestHttpServer& server) {
    std::vector<nlohmann::json> out;
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/i/v0/e/");
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
}

std::vector<std::string> names(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["event"]);
    return out;
}

TEST(NumberText, ShortestFormThatReadsBack) {
    const std::pair<double, const char*> cases[] = {
        {125.5, "125.5"}, {120.0, "120"}, {3600.0, "3600"},
        {0.0, "0"},       {0.1, "0.1"},   {2.25, "2.25"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << value;
}

TEST(DeviceType, BluetoothByNameMarkers) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "Unknown"},       {"Built-in Audio Analog Stereo", "Wired"},
        {"AirPods Pro", "Bluetooth"},    {"WH-1000XM4 Wireless", "Bluetooth"},
        {"BT Speaker", "Bluetooth"},     {"Beats Flex", "Bluetooth"},
        {"USB Headphones", "Bluetooth"}, {"Abtest microphone", "Wired"},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(device_type_of(name), kind) << name.value_or("(none)");
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override { peer.set_route("/i/v0/e/", {.status = 200, .body = "{\"status\":1}"}); }

    AnalyticsConfig config(std::string key = kKey) {
        return AnalyticsConfig{std::move(key), peer.base_url(), true};
    }
    std::shared_ptr<AnalyticsClient> client(AnalyticsConfig c) {
        return std::make_shared<AnalyticsClient>(std::move(c), http_capture_transport(),
                                                 [this] { return now; });
    }

    net::testing::TestHttpServer peer;
    system_clock::time_point now = system_clock::time_point{} + 20'000'000s;
};

TEST_F(Capture, AnInertClientSendsNothing) {
    for (auto c : {config(""), AnalyticsConfig{kKey, peer.base_url(), false},
                   AnalyticsConfig{kKey, peer.base_url() + "/path", true}}) {
        auto inert = client(c);
        EXPECT_FALSE(inert->connected());
        runtime::block_on(inert->identify("user_1", std::nullopt));
        auto id = runtime::block_on(inert->start_session("user_1"));
        EXPECT_TRUE(id.starts_with("session_")) << id;
        EXPECT_EQ(id.size(), 8u + 36u);
        EXPECT_TRUE(runtime::block_on(inert->is_session_active()));
        runtime::block_on(inert->track_event("x", std::nullopt));
        runtime::block_on(inert->track_daily_active_user());
        runtime::block_on(inert->end_session());
    }
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Capture, EventsBeforeIdentifyAreDropped) {
    auto c = client(config());
    (void)runtime::block_on(c->start_session("user_1"));
    runtime::block_on(c->track_event("early", std::nullopt));
    runtime::block_on(c->track_daily_active_user());
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Capture, IdentifySessionsAndTheirProperties) {
    auto c = client(config());
    runtime::block_on(c->identify("user_1", Properties{{"platform", "Linux"}}));
    auto session = runtime::block_on(c->start_session("user_1"));
    now += 10s;
    runtime::block_on(c->track_event("first", std::nullopt));
    now += 10'500ms;
    runtime::block_on(c->track_event(
        "second",
        Properties{{"app_version", "0.0.1"}, {"session_id", "mine"}, {"timestamp", "t"}}));
    runtime::block_on(c->end_session());
    runtime::block_on(c->end_session());
    EXPECT_FALSE(runtime::block_on(c->is_session_active()));
    runtime::block_on(c->track_event("after", std::nullopt));

    auto events = captured(peer);
    ASSERT_EQ(names(events), (std::vector<std::string>{"$identify", "session_started", "first",
                                                       "second", "session_ended", "after"}));
    for (const auto& e : events) {
        EXPECT_EQ(e["api_key"], kKey);
        EXPECT_EQ(e["$distinct_id"], "user_1");
        EXPECT_EQ(e["properties"]["$lib"], "murnavel-native");
        EXPECT_EQ(e["properties"]["$lib_version"], std::string(kVersion));
    }
    const auto& identify = events[0]["properties"];
    EXPECT_EQ(identify["platform"], "Linux");
    EXPECT_FALSE(identify.contains("app_version"));
    EXPECT_FALSE(identify.contains("session_id"));

    EXPECT_EQ(events[1]["properties"]["session_id"], session);
    EXPECT_EQ(events[2]["properties"]["session_id"], session);
    EXPECT_EQ(events[2]["properties"]["session_duration"], "10");
    const auto& second = events[3]["properties"];
    EXPECT_EQ(second["session_duration"], "20");
    EXPECT_EQ(second["session_id"], session);
    EXPECT_EQ(second["app_version"], std::string(kVersion));
    EXPECT_EQ(second["timestamp"], "t");
    EXPECT_EQ(events[4]["properties"]["session_duration"], "20");
    EXPECT_EQ(events[4]["properties"]["session_id"], session);
    EXPECT_FALSE(events[5]["properties"].contains("session_id"));
}

TEST_F(Capture, DailyActivityCarriesTheUtcDate) {
    // 23:30 on 1 March 2026 eight hours west of UTC is 07:30 on 2 March in UTC.
    now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 7h + 30min;
    auto c = client(config());
    runtime::block_on(c->identify("user_1", std::nullopt));
    runtime::block_on(c->track_daily_active_user());
    auto events = captured(peer);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["event"], "daily_active_user");
    EXPECT_EQ(events[1]["properties"]["date"], "2026-03-02");
    EXPECT_EQ(events[1]["properties"]["user_id"], "user_1");
}

TEST_F(Capture, AnUnreachableServiceIsNotAnError) {
    AnalyticsConfig c{kKey, std::string("http://127.0.0.1:9"), true};
    auto unreachable = client(c);
    runtime::block_on(unreachable->identify("user_1", std::nullopt));
    runtime::block_on(unreachable->track_event("lost", std::nullopt));
    SUCCEED();
}

class AnalyticsCommands : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        register_commands(harness.table);
    }
    void TearDown() override { set_client(nullptr); }

    nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        auto reply = harness.call(command, std::move(args));
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
        return reply.value;
    }
    void init() {
        testing_support::ScopedEnv key("MURNAVEL_ANALYTICS_KEY", kKey);
        testing_support::ScopedEnv host("MURNAVEL_ANALYTICS_HOST", peer.base_url());
        ok("init_analytics");
    }

    testing_support::CommandHarness harness;
};

TEST_F(AnalyticsCommands, WithoutAClientEventsFail) {
    for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"track_meeting_started", {{"meetingId", "m"}, {"meetingTitle", "t"}}},
             {"track_event", {{"eventName", "x"}}},
             {"identify_user", {{"userId", "u"}}},
             {"start_analytics_session", {{"userId", "u"}}},
             {"track_daily_active_user", {}},
             {"track_analytics_disabled", {}}}) {
        auto reply = harness.call(command, args);
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value, "Analytics client not initialized") << command;
    }
    EXPECT_EQ(ok("is_analytics_enabled"), false);
    EXPECT_EQ(ok("is_analytics_session_active"), false);
    EXPECT_TRUE(ok("disable_analytics").is_null());
    auto ended = runtime::block_on(commands::track_meeting_ended("a", "b", "c", "d", 1.0, 1.0, 0.0,
                                                                 "Wired", "Unknown", 1, 1, false));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "Analytics client not initialized");
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(AnalyticsCommands, FixedEventsSendTextProperties) {
    init();
    EXPECT_EQ(ok("is_analytics_enabled"), true);
    ok("identify_user", {{"userId", "user_1"}});
    ok("track_meeting_ended", {{"transcriptionProvider", "parakeet"},
                               {"transcriptionModel", "tdt"},
                               {"summaryProvider", "ollama"},
                               {"summaryModel", "llama"},
                               {"totalDurationSeconds", 125.5},
                               {"activeDurationSeconds", 120},
                               {"pauseDurationSeconds", 5.5},
                               {"microphoneDeviceType", "Wired"},
                               {"systemAudioDeviceType", "Unknown"},
                               {"chunksProcessed", 42},
                               {"transcriptSegmentsCount", 7},
                               {"hadFatalError", false}});
    ok("track_meeting_ended", {{"transcriptionProvider", "p"},
                               {"transcriptionModel", "m"},
                               {"summaryProvider", "p"},
                               {"summaryModel", "m"},
                               {"totalDurationSeconds", nullptr},
                               {"activeDurationSeconds", 0},
                               {"pauseDurationSeconds", 0},
                               {"microphoneDeviceType", "Bluetooth"},
                               {"systemAudioDeviceType", "Wired"},
                               {"chunksProcessed", 0},
                               {"transcriptSegmentsCount", 0},
                               {"hadFatalError", true}});
    ok("track_summary_generation_completed",
       {{"modelProvider", "ollama"}, {"modelName", "llama"}, {"success", false}});
    ok("track_recording_stopped", {{"meetingId", "m1"}});
    ok("track_meeting_started", {{"meetingId", "m1"}, {"meetingTitle", "Salary review"}});
    ok("track_user_first_launch");

    auto events = captured(peer);
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"$identify", "meeting_ended", "meeting_ended",
                                        "summary_generation_completed", "recording_stopped",
                                        "meeting_started", "user_first_launch"}));
    const auto& ended = events[1]["properties"];
    EXPECT_EQ(ended["total_duration_seconds"], "125.5");
    EXPECT_EQ(ended["active_duration_seconds"], "120");
    EXPECT_EQ(ended["pause_duration_seconds"], "5.5");
    EXPECT_EQ(ended["chunks_processed"], "42");
    EXPECT_EQ(ended["had_fatal_error"], "false");
    EXPECT_EQ(ended["microphone_device_type"], "Wired");
    EXPECT_TRUE(ended["timestamp"].get<std::string>().ends_with("+00:00"));
    EXPECT_FALSE(events[2]["properties"].contains("total_duration_seconds"));
    EXPECT_EQ(events[2]["properties"]["had_fatal_error"], "true");
    const auto& completed = events[3]["properties"];
    EXPECT_EQ(completed["success"], "false");
    EXPECT_FALSE(completed.contains("duration_seconds"));
    EXPECT_FALSE(completed.contains("error_message"));
    EXPECT_FALSE(events[4]["properties"].contains("duration_seconds"));
    EXPECT_EQ(events[5]["properties"]["meeting_id"], "m1");
    EXPECT_FALSE(events[5]["properties"].contains("meeting_title"));
    EXPECT_EQ(peer.requests()[5].body.find("Salary"), std::string::npos);
    EXPECT_EQ(events[6]["properties"]["app_version"], std::string(kVersion));
}

TEST_F(AnalyticsCommands, SecretsNeverReachThePeerAndDisableStopsEverything) {
    init();
    ok("identify_user", {{"userId", "user_1"}, {"properties", {{"token", "tok-123456"}}}});
    auto session = ok("start_analytics_session", {{"userId", "user_1"}});
    EXPECT_TRUE(session.get<std::string>().starts_with("session_"));
    EXPECT_EQ(ok("is_analytics_session_active"), true);
    EXPECT_NE(ok("start_analytics_session", {{"userId", "user_1"}}), session);
    ok("track_event", {{"eventName", "backend_connection"},
                       {"properties",
                        {{"error", "401 for Authorization: Bearer sk-live-abcdefghijklmnop1234"},
                         {"url", "https://x.test/cb?code=secretcode&state=1"}}}});
    ok("end_analytics_session");
    ok("disable_analytics");
    EXPECT_EQ(ok("is_analytics_enabled"), false);
    const auto before = peer.requests().size();
    EXPECT_FALSE(harness.call("track_event", {{"eventName", "after"}}).ok);
    EXPECT_FALSE(harness.call("track_analytics_enabled").ok);
    EXPECT_EQ(peer.requests().size(), before);

    // Two session starts, one session end: the first session ended silently.
    EXPECT_EQ(names(captured(peer)),
              (std::vector<std::string>{"$identify", "session_started", "session_started",
                                        "backend_connection", "session_ended"}));
    for (const auto& r : peer.requests()) {
        EXPECT_EQ(r.body.find("tok-123456"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("abcdefghijklmnop1234"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("secretcode"), std::string::npos) << r.body;
    }
}

}  // namespace
}  // namespace analytics
