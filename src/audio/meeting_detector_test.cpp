#include "audio/meeting_detector.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace audio {
namespace {

using namespace std::chrono_literals;
using platform::pulse::ServerSnapshot;
using platform::pulse::SourceInfo;
using platform::pulse::StreamInfo;

TEST(MeetingDetector, ClassifiesByBundleNameAndBinary) {
    struct Case {
        const char* name;
        std::optional<std::string> bundle;
        std::optional<std::string> binary;
        const char* kind;
    };
    const Case cases[] = {
        {"zoom", std::nullopt, std::nullopt, "zoom"},
        {"Something", "us.zoom.xos", std::nullopt, "zoom"},
        {"Zoom Workplace", std::nullopt, std::nullopt, "unknown"},  // "zoom" must be the name
        {"zoom.us", std::nullopt, std::nullopt, "zoom"},
        {"Microsoft Teams (work)", std::nullopt, std::nullopt, "teams"},
        {"Arc", std::nullopt, std::nullopt, "browser_meeting"},
        {"Archive Utility", std::nullopt, std::nullopt, "unknown"},
        {"Firefox", std::nullopt, std::nullopt, "browser_meeting"},
        {"Google Chrome Helper", std::nullopt, std::nullopt, "browser_meeting"},
        {"Slack", "com.tinyspeck.slackmacgap", std::nullopt, "slack_huddle"},
        {"Feishu Meetings", std::nullopt, std::nullopt, "lark"},
        // Bundle patterns of an earlier kind win over a later kind's name.
        {"Firefox", "us.zoom.helper", std::nullopt, "zoom"},
        // Linux clients often name themselves generically; the binary still tells.
        {"WEBRTC VoiceEngine", std::nullopt, "discord", "discord"},
        {"Process 42", std::nullopt, std::nullopt, "unknown"},
        {"", "", std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify_app(c.name, c.bundle, c.binary), c.kind);
    }
}

TEST(MeetingDetector, PicksTheMostSpecificKindFirstAmongEquals) {
    auto app = [](std::string name) { return MeetingApp{std::move(name), {}, {}}; };
    EXPECT_EQ(pick_kind({}), "unknown");
    EXPECT_EQ(pick_kind({app("Safari"), app("zoom")}), "zoom");
    EXPECT_EQ(pick_kind({app("Safari"), app("Chrome")}), "browser_meeting");
    EXPECT_EQ(pick_kind({app("discord"), app("zoom")}), "discord");
    EXPECT_EQ(pick_kind({app("recorder"), app("Firefox")}), "browser_meeting");
}

StreamInfo recording(std::uint32_t source, std::string name, std::string pid, bool corked = false,
                     std::optional<std::uint32_t> client = 1) {
    StreamInfo s;
    s.device_index = source;
    s.application_name = std::move(name);
    s.process_id = std::move(pid);
    s.corked = corked;
    s.client = client;
    return s;
}

ServerSnapshot server_with_streams(std::vector<StreamInfo> outputs) {
    ServerSnapshot snapshot;
    snapshot.default_source = "mic";
    SourceInfo mic;
    mic.index = 1;
    mic.name = "mic";
    SourceInfo other;
    other.index = 2;
    other.name = "usb";
    SourceInfo monitor;
    monitor.index = 3;
    monitor.name = "speakers.monitor";
    monitor.monitor_of_sink = 0;
    snapshot.sources = {mic, other, monitor};
    snapshot.source_outputs = std::move(outputs);
    return snapshot;
}

TEST(MeetingDetector, InUseIsAnUncorkedRecordingOfTheDefaultSource) {
    EXPECT_FALSE(default_source_in_use(server_with_streams({})));
    EXPECT_TRUE(default_source_in_use(server_with_streams({recording(1, "murnavel", "10")})))
        << "our own stream counts";
    EXPECT_FALSE(default_source_in_use(server_with_streams({recording(1, "a", "11", true)})));
    EXPECT_FALSE(default_source_in_use(server_with_streams({recording(2, "a", "11")})));
    auto none = server_with_streams({recording(1, "a", "11")});
    none.default_source = "";
    EXPECT_FALSE(default_source_in_use(none));
}

TEST(MeetingDetector, ListsClientRecordingsOffMonitorsWithoutOurs) {
    auto named = recording(1, "zoom", "11");
    auto with_id = recording(2, "Web Meeting", "12");
    with_id.application_id = "us.zoom.xos";
    auto binary_only = recording(1, "", "13");
    binary_only.process_binary = "teams";
    auto bare = recording(1, "", "14");
    auto ours = recording(1, "murnavel", "10");
    auto on_monitor = recording(3, "pavucontrol", "15");
    auto module_owned = recording(1, "loopback", "", false, std::nullopt);
    auto corked = recording(1, "paused-app", "16", true);
    auto apps = list_mic_using_apps(server_with_streams({named, with_id, binary_only, bare, ours,
                                                         on_monitor, module_owned, corked}),
                                    "10");
    ASSERT_EQ(apps.size(), 5u);
    EXPECT_EQ(apps[0], (MeetingApp{"zoom", std::nullopt, std::nullopt}));
    EXPECT_EQ(apps[1], (MeetingApp{"Web Meeting", "us.zoom.xos", std::nullopt}));
    EXPECT_EQ(apps[2], (MeetingApp{"teams", std::nullopt, "teams"}));
    EXPECT_EQ(apps[3].name, "Process 14");
    EXPECT_EQ(apps[4].name, "paused-app") << "a corked stream still belongs to the application";
    EXPECT_EQ(to_json(apps[1]).dump(), R"({"name":"Web Meeting","bundle_id":"us.zoom.xos"})");
    EXPECT_EQ(to_json(apps[0]).dump(), R"({"name":"zoom","bundle_id":null})");
}

// A sound server in memory whose changes reach the detector's listener. Its state is shared
// with the server functions, since the detector's threads may outlive the test's scope.
class FakeServer {
public:
    MicServer server() {
        MicServer s;
        auto state = m_state;
        s.snapshot = [state]() -> Result<ServerSnapshot> {
            std::lock_guard lock(state->mutex);
            return state->snapshot;
        };
        s.add_listener = [state](platform::pulse::SharedContext::Listener l) -> Result<uint64_t> {
            std::lock_guard lock(state->mutex);
            state->listener = std::move(l);
            return 1;
        };
        s.remove_listener = [state](std::uint64_t) {
            std::lock_guard lock(state->mutex);
            state->listener = nullptr;
        };
        s.own_pid = "10";
        return s;
    }
    void set(ServerSnapshot snapshot) {
        platform::pulse::SharedContext::Listener listener;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->snapshot = std::move(snapshot);
            listener = m_state->listener;
        }
        if (listener) listener(platform::pulse::Facility::SourceOutput);
    }
    bool attached() {
        std::lock_guard lock(m_state->mutex);
        return m_state->listener != nullptr;
    }

private:
    struct State {
        std::mutex mutex;
        ServerSnapshot snapshot;
        platform::pulse::SharedContext::Listener listener;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<MicUsageEvent, std::chrono::steady_clock::time_point>> list;

    MeetingMicDetector::Callback callback() {
        return [this](const MicUsageEvent& e) {
            std::lock_guard lock(mutex);
            list.emplace_back(e, std::chrono::steady_clock::now());
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return list.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

bool wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
}

TEST(MeetingMicDetector, AMicAlreadyInUseIsReportedOnlyAfterItsRelease) {
    FakeServer fake;
    fake.set(server_with_streams({recording(1, "zoom", "11")}));
    Reports reports;
    MeetingMicDetector detector(fake.server());
    detector.start(reports.callback());
    ASSERT_TRUE(wait_until([&] { return fake.attached(); }));
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(reports.size(), 0u) << "the state at start is taken as it is";

    fake.set(server_with_streams({}));
    ASSERT_TRUE(reports.wait_for(1, 1s));
    fake.set(server_with_streams({recording(1, "zoom", "11")}));
    ASSERT_TRUE(reports.wait_for(2, 2s)) << "held back by the debounce, then sent";
    EXPECT_EQ(reports.list[0].first.kind, MicUsageEvent::Kind::Released);
    EXPECT_EQ(reports.list[1].first,
              (MicUsageEvent{MicUsageEvent::Kind::InUse, {MeetingApp{"zoom", {}, {}}}}));
    EXPECT_GE(reports.list[1].second - reports.list[0].second, 950ms);

    detector.stop();
    EXPECT_TRUE(wait_until([&] { return !fake.attached(); })) << "the thread lets go";
    fake.set(server_with_streams({}));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(reports.size(), 2u) << "nothing after a stop";
}

TEST(MeetingMicDetector, OnlyOurOwnUseReportsNothing) {
    FakeServer fake;
    fake.set(server_with_streams({}));
    Reports reports;
    MeetingMicDetector detector(fake.server());
    detector.start(reports.callback());
    ASSERT_TRUE(wait_until([&] { return fake.attached(); }));
    std::this_thread::sleep_for(1100ms);
    fake.set(server_with_streams({recording(1, "murnavel", "10")}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(reports.size(), 0u);
    fake.set(server_with_streams({}));
    ASSERT_TRUE(reports.wait_for(1, 2s)) << "the release is still reported";
    EXPECT_EQ(reports.list[0].first.kind, MicUsageEvent::Kind::Released);
}

}  // namespace
}  // namespace audio
