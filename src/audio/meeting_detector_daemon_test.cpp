/*
 * Runs the detection and system-audio commands against a real test sound server, using parecord
 * clients as microphone users. Each test is skipped unless the test server is available. The
 * fixture registers both command sets and records their four events, and starting detection sleeps
 * past attaching and the first debounce. Tests start and stop recorders and poll recorded events
 * within time limits, checking app names, bundle ids, kinds and the one-second release delay. They
 * also check re-attaching to a new default source and that restarting system audio monitoring
 * gives a single start and stop.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/meeting_detection_commands.h"
#include "audio/recording_preferences_commands.h"
#include "audio/system_audio_commands.h"
#include "platform/pulse/test_daemon.h"
#include "testing/command_harness.h"
#include "testing/test_paths.h"

// The process environment, handed to posix_spawnp so parecord inherits the test's environment.
extern char** environ;

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace platform::pulse::testing_support;
using nlohmann::json;

// A recording client of the test server (parecord into /dev/null), ended by the destructor.
class Recorder {
public:
    explicit Recorder(std::vector<std::string> options) {
        std::vector<std::string> args = {"parecord"};
        args.insert(args.end(), options.begin(), options.end());
        // Raw samples go to /dev/null, so the client keeps a recording stream open while nothing
        // is stored.
        args.insert(args.end(), {"--raw", "/dev/null"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A failed spawn sets m_pid to -1, which started() reports as false.
        if (posix_spawnp(&m_pid, "parecord", nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~Recorder() { stop(); }
    // SIGTERM and then waitpid, so the stream has left the server and the child is reaped before
    // the test goes on; a second call does nothing.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Detection switched on through its commands, against the shared server connection.
class MeetingDetectorDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        h.open_database(dir.path());
        detection = init_meeting_detection_state();
        h.states.manage(detection);
        h.states.manage(init_system_audio_monitoring_state());
        register_meeting_detection_commands(h.table);
        register_system_audio_commands(h.table);
        for (auto name : {"meeting-detected", "meeting-audio-ended", "system-audio-started",
                          "system-audio-stopped"})
            h.record(name);
    }
    void TearDown() override { (void)stop_detection_internal(*detection); }

    void start_detection() {
        ASSERT_TRUE(h.call("start_meeting_detection").ok);
        std::this_thread::sleep_for(1200ms);  // attached, and past the debounce of the start
    }
    // Polls every 10 ms until at least count events are recorded; returns false once limit has
    // passed.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (h.recorded().size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    std::shared_ptr<MeetingDetectionState> detection;
};

TEST_F(MeetingDetectorDaemon, ARecordingClientIsAMeetingUntilItEnds) {
    REQUIRE_TEST_DAEMON();
    struct Case {
        std::vector<std::string> options;
        json apps;
        const char* kind;
    };
    // Each case gives client options, optionally an application.id property, plus the expected app
    // JSON and kind.
    const Case cases[] = {
        {{"--client-name=zoom"}, json::parse(R"([{"name":"zoom","bundle_id":null}])"), "zoom"},
        {{"--client-name=Meeting", "--property=application.id=us.zoom.xos"},
         json::parse(R"([{"name":"Meeting","bundle_id":"us.zoom.xos"}])"),
         "zoom"},
        {{"--client-name=Firefox"},
         json::parse(R"([{"name":"Firefox","bundle_id":null}])"),
         "browser_meeting"},
    };
    start_detection();
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Recorder recorder(c.options);
        ASSERT_TRUE(recorder.started());
        // Events accumulate across cases, so each case checks the two after those already seen.
        ASSERT_TRUE(wait_for_events(seen + 1, 3s));
        auto events = h.recorded();
        EXPECT_EQ(events[seen].first, "meeting-detected");
        EXPECT_EQ(events[seen].second, json({{"apps", c.apps}, {"kind", c.kind}}));
        // Staying in use past the one-second debounce lets the release be reported at once when
        // the recorder stops.
        std::this_thread::sleep_for(1100ms);
        recorder.stop();
        ASSERT_TRUE(wait_for_events(seen + 2, 3s));
        EXPECT_EQ(h.recorded()[seen + 1].first, "meeting-audio-ended");
        seen += 2;
        // A second pause, so the next case's use is not held back by this release.
        std::this_thread::sleep_for(1100ms);
    }
}

TEST_F(MeetingDetectorDaemon, AShortUseIsReportedAtOnceAndItsReleaseASecondLater) {
    REQUIRE_TEST_DAEMON();
    start_detection();
    Recorder recorder({"--client-name=discord"});
    ASSERT_TRUE(wait_for_events(1, 3s));
    const auto used = std::chrono::steady_clock::now();
    // The stop comes within a second of the in-use report, so the release must wait for check.
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.recorded().size(), 1u) << "the release waits for the debounce";
    ASSERT_TRUE(wait_for_events(2, 3s));
    // A loose lower bound: the release is due a second after the in-use report, and used was taken
    // only after that report arrived.
    EXPECT_GE(std::chrono::steady_clock::now() - used, 650ms);
    auto events = h.recorded();
    EXPECT_EQ(events[0].second["kind"], "discord");
    EXPECT_EQ(events[1].first, "meeting-audio-ended");
    // No further events once both transitions have been reported.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(h.recorded().size(), 2u);
}

TEST_F(MeetingDetectorDaemon, ANewDefaultSourceIsWatchedInstead) {
    REQUIRE_TEST_DAEMON();
    start_detection();
    // Changing the default wakes the listener, and on_change re-attaches to the new source.
    ASSERT_TRUE(run("pactl set-default-source mic_s32"));
    std::this_thread::sleep_for(1200ms);
    {
        // This recorder names the old default explicitly, which is no longer watched.
        Recorder on_old({"--client-name=zoom", "--device=virtual_mic"});
        std::this_thread::sleep_for(800ms);
        EXPECT_EQ(h.recorded().size(), 0u) << "the old default is not watched";
    }
    // Lets the old stream end and any debounce pass before recording on the new default.
    std::this_thread::sleep_for(1200ms);
    {
        // Without --device, the recorder uses the new default.
        Recorder on_new({"--client-name=zoom"});
        EXPECT_TRUE(wait_for_events(1, 3s));
    }
    // Restores the earlier default; EXPECT lets the test finish even if this fails.
    EXPECT_TRUE(run("pactl set-default-source virtual_mic"));
}

TEST_F(MeetingDetectorDaemon, SystemAudioMonitoringRestartedGivesOneSetOfEvents) {
    REQUIRE_TEST_DAEMON();
    const auto tone = make_tone(dir.path(), 440, 0.8, 0.2);
    // Start, stop, start: only the restarted monitoring may report, giving a single pair of
    // events.
    ASSERT_TRUE(h.call("start_system_audio_monitoring").ok);
    ASSERT_TRUE(h.call("stop_system_audio_monitoring").ok);
    ASSERT_TRUE(h.call("start_system_audio_monitoring").ok);
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(play(tone, "speakers"));
    ASSERT_TRUE(wait_for_events(2, 5s));
    std::this_thread::sleep_for(800ms);
    auto events = h.recorded();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "system-audio-started");
    const auto& apps = events[0].second;
    // The started event's value lists app names, and the player must be among them.
    EXPECT_NE(std::find(apps.begin(), apps.end(), "paplay"), apps.end()) << apps;
    EXPECT_EQ(events[1].first, "system-audio-stopped");
    ASSERT_TRUE(h.call("stop_system_audio_monitoring").ok);
    ASSERT_TRUE(play(tone, "speakers"));
    // Playing again after the stop must add no event.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(h.recorded().size(), 2u) << "nothing after the stop";
}

TEST(PermissionsDaemon, SystemAudioAccessIsAReachableServerWithAnOutput) {
    REQUIRE_TEST_DAEMON();
    testing_support::CommandHarness h;
    register_recording_preferences_commands(h.table);
    // Needs only the recording-preferences commands and a reachable test server.
    EXPECT_EQ(h.call("check_system_audio_permissions_command").value, true);
}

}  // namespace
}  // namespace audio
