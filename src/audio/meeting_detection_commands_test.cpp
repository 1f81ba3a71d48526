/*
 * Exercises the meeting-detection and system-audio commands through a command harness. Each
 * fixture test opens a database in a temporary directory and installs a detection state whose
 * server always returns an empty snapshot. It then registers the commands and calls them by name.
 * The tests check how stored settings switch the detector on and off, and how the launch-time
 * start reads the stored setting. They also check how handle_mic_usage holds back or forwards
 * events around a recording, using the replaceable steady clock. TearDown resets the process-wide
 * recording flag and clock so one test cannot leak state into the next.
 */
#include "audio/meeting_detection_commands.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/recording_flags.h"
#include "audio/system_audio_commands.h"
#include "database/repositories/user_preferences.h"
#include "testing/command_harness.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using database::repositories::UserPreferencesRepository;
using nlohmann::json;

// A server that never changes: enough for the detector's life cycle.
MicServer quiet_server() {
    MicServer s;
    s.snapshot = []() -> Result<platform::pulse::ServerSnapshot> {
        return platform::pulse::ServerSnapshot{};
    };
    // Returning listener id 1 makes the subscription count as attached. The listener passed in is
    // never called, so only the 250 ms check wakes the detector thread.
    s.add_listener = [](platform::pulse::SharedContext::Listener) -> Result<std::uint64_t> {
        return 1;
    };
    s.remove_listener = [](std::uint64_t) {};
    return s;
}

class MeetingDetectionCommands : public ::testing::Test {
protected:
    void SetUp() override {
        database = h.open_database(dir.path());
        detection = init_meeting_detection_state();
        // The server is replaced before the state is handed to the harness, so it is in place
        // before any command runs.
        detection->server = quiet_server();
        h.states.manage(detection);
        register_meeting_detection_commands(h.table);
    }
    void TearDown() override {
        (void)stop_detection_internal(*detection);
        recording_flags::set_recording(false);
        // nullptr leaves steady_ms with an empty fake clock, which restores the real steady clock.
        set_steady_clock_for_testing(nullptr);
    }
    // Reads the pointer under the detector mutex; tests compare addresses to tell whether a later
    // save built a new detector.
    MeetingMicDetector* held_detector() {
        std::lock_guard lock(detection->detector_mutex);
        return detection->detector.get();
    }
    // The raw JSON string saved under the settings key, or nullopt when nothing is stored;
    // .value() expects the read itself to succeed.
    std::optional<std::string> stored() {
        return UserPreferencesRepository::get(database->db_manager.pool(),
                                              kMeetingDetectionSettingsKey)
            .value();
    }

    testing_support::TempDir dir;
    testing_support::CommandHarness h;
    std::shared_ptr<database::AppState> database;
    std::shared_ptr<MeetingDetectionState> detection;
};

TEST_F(MeetingDetectionCommands, SettingsAreStoredAndSwitchDetection) {
    // With nothing stored, the settings default to off with OS notification on.
    EXPECT_EQ(h.call("get_meeting_detection_settings").value,
              json({{"enabled", false}, {"os_notification", true}}));
    EXPECT_EQ(h.call("get_meeting_detection_status").value, false);

    // A partial object is accepted, and the stored string shows the missing os_notification filled
    // in as true.
    auto saved = h.call("set_meeting_detection_settings", {{"settings", {{"enabled", true}}}});
    ASSERT_TRUE(saved.ok) << saved.value;
    EXPECT_EQ(saved.value, nullptr);
    EXPECT_EQ(stored(), R"({"enabled":true,"os_notification":true})");
    EXPECT_EQ(h.call("get_meeting_detection_status").value, true);
    auto* first = held_detector();
    ASSERT_NE(first, nullptr);

    // Saving enabled a second time must keep the running detector rather than replace it.
    ASSERT_TRUE(h.call("set_meeting_detection_settings", {{"settings", {{"enabled", true}}}}).ok);
    EXPECT_EQ(held_detector(), first) << "saved twice: one detector";

    ASSERT_TRUE(h.call("set_meeting_detection_settings",
                       {{"settings", {{"enabled", false}, {"os_notification", false}}}})
                    .ok);
    EXPECT_EQ(h.call("get_meeting_detection_status").value, false);
    EXPECT_EQ(h.call("get_meeting_detection_settings").value,
              json({{"enabled", false}, {"os_notification", false}}));
    EXPECT_TRUE(h.call("stop_meeting_detection").ok) << "stopping when off is fine";

    // Starting by command runs the detector without rewriting the stored setting.
    ASSERT_TRUE(h.call("start_meeting_detection").ok);
    EXPECT_EQ(h.call("get_meeting_detection_status").value, true);
    EXPECT_EQ(stored(), R"({"enabled":false,"os_notification":false})") << "setting untouched";

    // A string where a boolean is expected is refused.
    auto bad = h.call("set_meeting_detection_settings", {{"settings", {{"enabled", "yes"}}}});
    EXPECT_FALSE(bad.ok);
    // Written straight to the repository, bypassing validation; the get command then returns the
    // deserialize error text as its value.
    ASSERT_TRUE(UserPreferencesRepository::set(database->db_manager.pool(),
                                               kMeetingDetectionSettingsKey,
                                               R"({"enabled":true,"enabled":false})"));
    EXPECT_EQ(h.call("get_meeting_detection_settings").value,
              "Failed to deserialize meeting_detection_settings: duplicate field `enabled`");
}

TEST_F(MeetingDetectionCommands, LaunchStartsDetectionOnlyWhenSwitchedOn) {
    auto launch = [&] { runtime::block_on(start_meeting_detection_if_enabled(h.app)); };
    launch();
    EXPECT_EQ(held_detector(), nullptr) << "nothing stored: off";
    // An object with an unknown field and no enabled still leaves detection off.
    ASSERT_TRUE(UserPreferencesRepository::set(database->db_manager.pool(),
                                               kMeetingDetectionSettingsKey, R"({"extra":1})"));
    launch();
    EXPECT_EQ(held_detector(), nullptr);
    ASSERT_TRUE(UserPreferencesRepository::set(
        database->db_manager.pool(), kMeetingDetectionSettingsKey, R"({"enabled":true})"));
    launch();
    EXPECT_NE(held_detector(), nullptr);
}

TEST_F(MeetingDetectionCommands, DetectionIsHeldBackDuringAndAfterARecording) {
    // The fake clock starts at 5 000 000 ms, the value the poll task must stamp, so the loop below
    // can wait for exactly that number.
    std::atomic<std::uint64_t> fake_now{5'000'000};
    set_steady_clock_for_testing([&] { return fake_now.load(); });
    h.record("meeting-detected");
    h.record("meeting-audio-ended");
    const MicUsageEvent zoom{MicUsageEvent::Kind::InUse,
                             {MeetingApp{"Safari", std::nullopt, std::nullopt},
                              MeetingApp{"Web", "us.zoom.xos", std::nullopt}}};
    const MicUsageEvent released{MicUsageEvent::Kind::Released, {}};

    // The poll task stamps the clock while a recording runs.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    recording_flags::set_recording(true);
    runtime::spawn(poll_recording_activity(detection->last_recording_active_ms, cancel));
    // Waits up to about one second (100 × 10 ms) for the poll task on its own thread to stamp the
    // clock.
    for (int i = 0; i < 100 && detection->last_recording_active_ms->load() != 5'000'000; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(detection->last_recording_active_ms->load(), 5'000'000u);
    // While recording, the in-use event must produce nothing and the release must be forwarded, as
    // the first recorded event shows.
    handle_mic_usage(h.app, *detection->last_recording_active_ms, zoom);
    handle_mic_usage(h.app, *detection->last_recording_active_ms, released);
    recording_flags::set_recording(false);
    cancel->store(true);

    fake_now = 5'100'000;  // 100 s after the recording was last seen
    // These two in-use events come 100 s and 200 s after the last stamp, and exactly one of them
    // becomes meeting-detected, giving two recorded events with the release.
    handle_mic_usage(h.app, *detection->last_recording_active_ms, zoom);
    fake_now = 5'200'000;
    handle_mic_usage(h.app, *detection->last_recording_active_ms, zoom);

    auto seen = h.recorded();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "meeting-audio-ended") << "a release is sent while recording";
    EXPECT_EQ(seen[0].second, nullptr);
    EXPECT_EQ(seen[1].first, "meeting-detected");
    // Apps keep their order and process_binary is left out. The second app's bundle id matches a
    // specific meeting kind (rank 0), which beats the first app's browser kind (rank 1) in
    // pick_kind.
    EXPECT_EQ(seen[1].second, json::parse(R"({"apps":[{"name":"Safari","bundle_id":null},
        {"name":"Web","bundle_id":"us.zoom.xos"}],"kind":"zoom"})"));
}

TEST_F(MeetingDetectionCommands, NoCooldownBeforeAnyRecording) {
    set_steady_clock_for_testing([] { return std::uint64_t{10}; });
    h.record("meeting-detected");
    // kNeverRecorded means no recording was ever stamped, so no cooldown applies even at clock
    // time 10.
    EXPECT_EQ(detection->last_recording_active_ms->load(), kNeverRecorded);
    handle_mic_usage(h.app, *detection->last_recording_active_ms,
                     MicUsageEvent{MicUsageEvent::Kind::InUse, {MeetingApp{"Firefox", {}, {}}}});
    auto seen = h.recorded();
    ASSERT_EQ(seen.size(), 1u);
    // The name alone classifies the app: lowered, it is longer than four characters and contains a
    // browser pattern.
    EXPECT_EQ(seen[0].second["kind"], "browser_meeting");
}

// A second start and a second stop are refused, each returning an error message as the value.
TEST(SystemAudioCommands, StartAndStopAreRefusedTwice) {
    testing_support::CommandHarness h;
    h.states.manage(init_system_audio_monitoring_state());
    register_system_audio_commands(h.table);
    EXPECT_EQ(h.call("get_system_audio_monitoring_status").value, false);
    EXPECT_TRUE(h.call("start_system_audio_monitoring").ok);
    EXPECT_EQ(h.call("start_system_audio_monitoring").value,
              "System audio monitoring is already active");
    EXPECT_EQ(h.call("get_system_audio_monitoring_status").value, true);
    EXPECT_TRUE(h.call("stop_system_audio_monitoring").ok);
    EXPECT_EQ(h.call("stop_system_audio_monitoring").value,
              "System audio monitoring is not active");
    EXPECT_EQ(h.call("get_system_audio_monitoring_status").value, false);
}

}  // namespace
}  // namespace audio
