/*
 * Drives whole recordings through the registered commands against a test sound server and checks
 * device recovery end to end. The cases cover a microphone source that is removed and loaded
 * again, a change of the default output, a silent and then suspended microphone, a repair of crash
 * leftovers during a live recording, and the watchdog's silence warning on its real clock. The
 * RecoveryDaemon fixture configures the commands with a provider that answers every chunk with
 * "words" and starts a meeting. It then reads the outcome back from the harness's recorded events,
 * the meeting folder and the database. Each test configures before it starts, and TearDown stops
 * any recording a failed assertion left running.
 */
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/device_recovery.h"
#include "audio/recording_commands.h"
#include "audio/recording_control.h"
#include "audio/recording_flags.h"
#include "audio/recording_test_support.h"
#include "audio/transcription/provider.h"
#include "audio/transcription/router.h"
#include "database/connection.h"
#include "database/manager.h"
#include "platform/pulse/test_daemon.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace platform::pulse::testing_support;

// Every speech chunk becomes "words".
class Words final : public transcription::TranscriptionProvider {
public:
    // Ignores the samples and the optional string, so every transcribed chunk yields the same
    // transcript whatever the audio held.
    runtime::Task<
        std::expected<transcription::ProviderTranscript, transcription::TranscriptionError>>
    transcribe(std::vector<float>, std::optional<std::string>) override {
        co_return transcription::ProviderTranscript{"words", 0.9f, false};
    }
    runtime::Task<bool> is_model_loaded() override { co_return true; }
    runtime::Task<std::optional<std::string>> get_current_model() override {
        co_return std::string("words");
    }
    std::string_view provider_name() const override { return "Words"; }
};

using ::audio::testing_support::probed_seconds;
using ::audio::testing_support::read_text;
using ::testing_support::eventually;

// The full silence warning for the virtual microphone; warnings are compared as whole strings, so
// its wording must match the emitted text exactly.
const std::string kNoSignal =
    "No sound from \"Virtual_Microphone\" — still recording, but nothing is being captured. "
    "Check that the right microphone is selected and not muted.";

// One recording through the commands with a fast device monitor and the given watchdog clock.
class RecoveryDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails when the sound server's environment variable is unset or ffmpeg
        // is missing at its fixed path.
        if (!std::getenv("MURNAVEL_TEST_PULSE"))
            GTEST_SKIP() << "needs the test sound server (tests/run-with-pulse.sh)";
        if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        transcription::router::set_mode(transcription::router::TranscriptionMode::Local);
        recording_commands::register_commands(h.table);
        database = h.open_database(root.path() / "db");
        // Only these four event names are captured; warnings(), updates() and stop() read nothing
        // else, and the repair test adds one more itself.
        for (const char* name : {"recording-warning", "recording-stopped", "transcript-update",
                                 "recording-save-failed"})
            h.record(name);
    }
    void TearDown() override {
        // Stops a recording a failed assertion left running, then clears the command configuration
        // so the next test starts unconfigured.
        if (recording_flags::is_recording()) stop();
        recording_commands::configure({});
    }

    void configure(RecoveryTiming timing) {
        auto options = testing_support::recording_options(root.path() / "recordings",
                                                          std::make_shared<Words>());
        // Short device-monitor timings, so an unplug or a default-output change is noticed well
        // within the tests' waits.
        options.manager.monitor_timing = {100ms, 200ms, 100ms};
        // configure({}) leaves the watchdog on its real clock, which the 45-second test measures.
        options.recovery = timing;
        recording_commands::configure(std::move(options));
    }

    std::string start(const std::string& microphone, const std::string& system = "") {
        // Device names get the " (input)" and " (output)" suffixes; the system device is sent only
        // when one is named, so start("Virtual_Microphone") records the microphone alone.
        nlohmann::json args = {{"micDeviceName", microphone + " (input)"},
                               {"meetingName", "Recovery"}};
        if (!system.empty()) args["systemDeviceName"] = system + " (output)";
        auto started = h.call("start_recording_with_devices_and_meeting", args);
        EXPECT_TRUE(started.ok) << started.value;
        // The clock for the duration bounds starts once the start command has returned.
        began = std::chrono::steady_clock::now();
        return started.ok ? started.value["meeting_id"].get<std::string>() : "";
    }

    // The meeting's folder, from "recording-stopped".
    std::filesystem::path stop() {
        EXPECT_TRUE(h.call("stop_recording", {{"args", {{"save_path", ""}}}}).ok);
        // Takes the first recording-stopped payload whose folder_path is a string; an empty path
        // means none arrived, which callers assert against.
        for (const auto& [name, payload] : h.recorded())
            if (name == "recording-stopped" && payload["folder_path"].is_string())
                return payload["folder_path"].get<std::string>();
        return {};
    }

    std::vector<std::string> warnings() {
        std::vector<std::string> texts;
        for (const auto& [name, payload] : h.recorded())
            if (name == "recording-warning") texts.push_back(payload["error"]);
        return texts;
    }
    std::size_t count(const std::string& text) {
        const auto all = warnings();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }
    // Polls until the exact text has been emitted at least once; the 15 s default covers the
    // monitor and watchdog delays.
    bool warned(const std::string& text, std::chrono::milliseconds limit = 15s) {
        return eventually([&] { return count(text) > 0; }, limit);
    }
    std::size_t updates() {
        std::size_t n = 0;
        for (const auto& [name, payload] : h.recorded()) n += name == "transcript-update" ? 1 : 0;
        return n;
    }

    // Reads the status straight from the pool; no row or a failed statement gives an empty string,
    // which matches no real status.
    std::string status_of(const std::string& meeting) {
        auto connection = database->db_manager.pool().acquire();
        auto statement = (*connection)->prepare("SELECT status FROM meetings WHERE id = ?1");
        EXPECT_TRUE(statement && statement->bind_all(meeting));
        auto rows = statement->fetch_all(
            [](const database::Row& row) { return row.get<std::string>("status"); });
        return rows && !rows->empty() ? rows->front() : std::string();
    }

    ::testing_support::TempDir root;
    ::testing_support::CommandHarness h;
    std::shared_ptr<database::AppState> database;
    std::chrono::steady_clock::time_point began;
};

TEST_F(RecoveryDaemon, AnUnpluggedMicrophoneIsFollowedBackAndTheRecordingGoesOn) {
    configure({});
    // load() writes the new module's index to this file, and the unload commands read it back with
    // $(cat ...) to remove exactly that module.
    const std::string module_file = (root.path() / "module").string();
    const auto load = [&] {
        return run(fmt::format(
            "pactl load-module module-remap-source source_name=recovery_mic "
            "master=mic_feed.monitor source_properties=device.description=Recovery_Microphone "
            "> '{}'",
            module_file));
    };
    ASSERT_TRUE(load());
    ASSERT_TRUE(wait_for_source("Recovery_Microphone"));
    // A source loaded now hands on the room tone's zeros late: a tone keeps it busy.
    const auto tone = make_tone(root.path(), 440, 8, 0.2);
    // The tone plays on another thread across the start and the unplug; its result is checked only
    // at the end.
    auto playing = std::async(std::launch::async, [&] { return play(tone, "mic_feed"); });
    const std::string meeting = start("Recovery_Microphone");
    ASSERT_FALSE(meeting.empty());
    // One second of capture before the unplug, so the monitor has seen the device present.
    std::this_thread::sleep_for(1s);

    // Unloading the module removes the source the recording uses, which the monitor reports as a
    // disconnect.
    ASSERT_TRUE(run(fmt::format("pactl unload-module \"$(cat '{}')\"", module_file)));
    ASSERT_TRUE(warned("Microphone disconnected — attempting reconnection"));
    auto status = h.call("get_reconnection_status").value;
    EXPECT_EQ(status, nlohmann::json::parse(R"({"is_reconnecting":true,
        "disconnected_device":{"name":"Recovery_Microphone","device_type":"Microphone"}})"));

    // Loading the same remap again brings back a source with the same description, which recovery
    // follows by name.
    ASSERT_TRUE(load());
    ASSERT_TRUE(warned("Microphone reconnected — recording continues"));
    EXPECT_EQ(h.call("get_reconnection_status").value["is_reconnecting"], false);
    // Exactly one disconnect warning, though the device stayed gone across several monitor checks.
    EXPECT_EQ(count("Microphone disconnected — attempting reconnection"), 1u);
    // Three more seconds of recording after the reconnection before the stop.
    std::this_thread::sleep_for(3s);

    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto folder = stop();
    ASSERT_FALSE(folder.empty());
    // A source loaded at run time hands its audio on late on a loaded machine, so only a bound.
    const double seconds = probed_seconds(folder / "audio.mp4");
    EXPECT_GT(seconds, 0.0);
    // With, say, wall = 5.2 s the file must be under 5.7 s: the gap may cost audio, but the file
    // never runs past real time plus half a second.
    EXPECT_LT(seconds, wall + 0.5);
    EXPECT_EQ(nlohmann::json::parse(read_text(folder / "metadata.json"))["status"], "completed");
    EXPECT_TRUE(playing.get());
    // Removes the remapped source so later tests find the server as before.
    EXPECT_TRUE(run(fmt::format("pactl unload-module \"$(cat '{}')\"", module_file)));
}

TEST_F(RecoveryDaemon, ANewDefaultOutputMovesSystemAudioWithoutAWarning) {
    configure({});
    const std::string meeting = start("Virtual_Microphone", "Speakers");
    ASSERT_FALSE(meeting.empty());
    std::filesystem::path metadata;
    // The metadata file is found by name anywhere under the recordings root, since its folder is
    // known only from stop().
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(root.path() / "recordings"))
        if (entry.path().filename() == "metadata.json") metadata = entry.path();
    ASSERT_FALSE(metadata.empty());
    // Rereads the file on every call; a half-written file parses as discarded and gives null
    // instead of throwing, so the polling below simply retries.
    const auto system_device = [&] {
        auto text = read_text(metadata);
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed["devices"]["system_audio"];
    };
    EXPECT_EQ(system_device(), "Speakers");

    // Ops of another meeting, or of this one while its stop is claimed, change nothing.
    for (const auto& [op_meeting, stopping] :
         {std::pair{std::string("meeting-other"), false}, std::pair{meeting, true}}) {
        // The claim lives only for one pass of the loop, so only the second op runs while this
        // meeting's stop is claimed.
        std::optional<recording_flags::StopClaim> claim;
        if (stopping) claim.emplace(meeting);
        // Each op must complete without error yet answer false and leave the reconnection status
        // untouched.
        auto done = runtime::block_on(run_device_recovery_op(
            {op_meeting, DeviceRecoveryOp::Kind::Disconnect, "Virtual_Microphone"}));
        ASSERT_TRUE(done);
        EXPECT_FALSE(*done);
        EXPECT_EQ(h.call("get_reconnection_status").value["is_reconnecting"], false);
    }

    // After the monitor's first check, which takes the default it finds as the current one.
    std::this_thread::sleep_for(2s);
    // Changing the default sink is the only trigger; no recovery command is called for the move.
    ASSERT_TRUE(run("pactl set-default-sink headphones"));
    const bool moved = eventually([&] { return system_device() == "Headphones"; }, 15s);
    // The default is put back before the result is asserted, so a failure does not leave the
    // server on headphones for later tests.
    ASSERT_TRUE(run("pactl set-default-sink speakers"));
    ASSERT_TRUE(moved) << read_text(metadata);
    // Already on it: nothing to do.
    EXPECT_TRUE(h.call("handle_default_output_changed", {{"newDeviceName", "Headphones"}}).ok);
    // A reconnect for an unknown system device answers false rather than failing the call.
    EXPECT_TRUE(h.call("attempt_device_reconnect",
                       {{"deviceName", "Nowhere"}, {"deviceType", "SystemAudio"}})
                    .value == false);
    const auto folder = stop();
    // The whole move happens without a single recording-warning.
    EXPECT_TRUE(warnings().empty()) << nlohmann::json(warnings());
    EXPECT_EQ(nlohmann::json::parse(read_text(folder / "metadata.json"))["devices"]["system_audio"],
              "Headphones");
}

TEST_F(RecoveryDaemon, ASilentMicrophoneWarnsAndAStalledOneIsRestarted) {
    // Timings shorter than the defaults, so the silence warning and the stall restart both fit
    // inside the waits.
    configure({250ms, 4000ms, 2000ms, 20ms});
    const auto speech = make_speech(root.path(), "can you hear me now", 0.2);
    const std::string meeting = start("Virtual_Microphone");
    ASSERT_FALSE(meeting.empty());
    // The room tone is digital silence.
    ASSERT_TRUE(warned(kNoSignal));
    // Speech on the feed brings signal back, which withdraws the silence warning with a second
    // message.
    ASSERT_TRUE(play(speech, "mic_feed"));
    ASSERT_TRUE(warned("Microphone audio is back — recording continues"));

    // Suspending the source stops its buffers, which the watchdog treats as a stall and answers
    // with a restart.
    ASSERT_TRUE(run("pactl suspend-source virtual_mic 1"));
    const bool recovered = warned("Microphone stream recovered — recording continues");
    // Resumed before the assertion, so the source is live again for the rest of this test and for
    // later ones.
    ASSERT_TRUE(run("pactl suspend-source virtual_mic 0"));
    ASSERT_TRUE(recovered);
    EXPECT_EQ(count("Audio device was disconnected"), 1u) << "the stall, reported once";
    // Transcript updates counted before the second speech; a rise afterwards shows the restarted
    // stream reaches transcription.
    const auto before = updates();
    ASSERT_TRUE(play(speech, "mic_feed"));
    EXPECT_TRUE(eventually([&] { return updates() > before; }, 20s));
    stop();
}

// The repair clears what a crash left, never the recording that runs.
TEST_F(RecoveryDaemon, ARepairLeavesTheRunningRecordingAlone) {
    configure({});
    // The reset event is recorded only here, so the final loop can prove the repair never emitted
    // it.
    h.record("recording-state-reset");
    const std::string meeting = start("Virtual_Microphone");
    ASSERT_FALSE(meeting.empty());
    {
        auto connection = database->db_manager.pool().acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(
            (*connection)
                ->execute_batch(
                    "INSERT INTO meetings (id, title, created_at, updated_at, status) VALUES "
                    "('m-crashed', 'Crashed', 't', 't', 'recording');"));
    }
    const auto orphans =
        nlohmann::json::parse(R"([{"id":"m-crashed","title":"Crashed","status":"recording"}])");
    // The dry run reports the orphan and the live meeting's state without changing anything; the
    // real run reports the same orphan list.
    auto dry = h.call("repair_recording_blockers", {{"dryRun", true}});
    ASSERT_TRUE(dry.ok) << dry.value;
    EXPECT_EQ(dry.value["orphan_meetings"], orphans);
    EXPECT_EQ(dry.value["is_recording_before"], true);
    EXPECT_EQ(dry.value["current_meeting_id_before"], meeting);

    auto repaired = h.call("repair_recording_blockers", {{"dryRun", false}});
    ASSERT_TRUE(repaired.ok) << repaired.value;
    EXPECT_EQ(repaired.value["orphan_meetings"], orphans);
    // Only the inserted row is cleared: m-crashed becomes 'interrupted' while the live meeting
    // stays 'recording' and both recording flags stay set.
    EXPECT_EQ(repaired.value["cleared_count"], 1);
    EXPECT_EQ(status_of("m-crashed"), "interrupted");
    EXPECT_EQ(status_of(meeting), "recording");
    EXPECT_TRUE(recording_flags::is_recording());
    EXPECT_TRUE(recording_flags::is_audio_capture_active());
    for (const auto& [name, payload] : h.recorded()) EXPECT_NE(name, "recording-state-reset");

    // The getters still describe the live meeting after the repair.
    auto state = h.call("get_recording_state_extended").value;
    EXPECT_EQ(state["meeting_id"], meeting);
    EXPECT_EQ(state["is_active"], true);
    EXPECT_TRUE(state["recording_duration"].is_number());
    EXPECT_EQ(h.call("get_recording_meeting_name").value, "Recovery");
    EXPECT_TRUE(h.call("get_meeting_folder_path").value.is_string());
    std::this_thread::sleep_for(1500ms);
    stop();
}

// The watchdog's real clock: a silent microphone is reported after 45 s, not before.
TEST_F(RecoveryDaemon, RealTimeNoSignalWarningAfterFortyFiveSeconds) {
    configure({});
    const std::string meeting = start("Virtual_Microphone");
    ASSERT_FALSE(meeting.empty());
    // The first 44 s must pass without the warning, then it must come within 30 more; the 75 s
    // bound is those 74 s plus one second of slack.
    EXPECT_FALSE(warned(kNoSignal, 44s));
    EXPECT_TRUE(warned(kNoSignal, 30s));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LE(seconds, 75.0);
    stop();
}

}  // namespace
}  // namespace audio
