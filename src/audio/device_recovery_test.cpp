/*
 * Tests the recovery task and the single recovery operation apart from any sound server.
 * RecoveryFixture runs run_device_recovery_task on its own thread against a live RecordingState
 * and feeds it device events through a channel. A scripted operation stands in for the manager,
 * recording each op and taking reconnect answers from a queue. A feeder thread marks microphone
 * activity and signal every 5 ms while its flags are set, so each test makes silence, a stall or
 * normal capture by switching two atomics. Warnings are read back from the harness, and TearDown
 * ends the task by stopping the recording and closing the channel.
 */
#include "audio/device_recovery.h"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/recording_flags.h"
#include "audio/recording_state.h"
#include "runtime/runtime.h"
#include "testing/command_harness.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using Kind = DeviceRecoveryOp::Kind;

// Polls every 5 ms until done() holds or the limit passes, then checks once more so a condition
// that turns true at the deadline still counts.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// A device made from a name alone, with empty server name and bus.
SharedDevice input(const char* name) {
    return std::make_shared<const devices::AudioDevice>(
        devices::AudioDevice{name, devices::DeviceType::Input, "", ""});
}

// A recovery task on a live recording state with a scripted manager: every op is recorded,
// Disconnect and a successful Reconnect act on the state as the real manager does.
class RecoveryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        h.record("recording-warning");
        state->start_recording();
        state->set_microphone_device(input("Desk Mic"));
        state->set_error_callback([this](AudioError, bool) { ++reported; });
        // The feeder is the only source of activity and signal; it runs until done, whatever the
        // task is doing.
        feeder = std::thread([this] {
            while (!done) {
                if (feeding) state->mark_mic_activity();
                if (signal) state->mark_mic_signal();
                std::this_thread::sleep_for(5ms);
            }
        });
    }

    // Ends the task first, by stopping the recording and dropping the sender, and only then stops
    // the feeder, which keeps marking the state until the task has finished.
    void TearDown() override {
        state->stop_recording();
        sender.reset();
        if (task.valid()) {
            EXPECT_EQ(task.wait_for(10s), std::future_status::ready);
        }
        done = true;
        feeder.join();
    }

    void start(RecoveryTiming timing) {
        auto [events, receiver] = runtime::channel<DeviceEvent>();
        sender.emplace(std::move(events));
        // The default answer is true; each Reconnect takes the next queued answer in order until
        // the queue runs out.
        auto run = [this](DeviceRecoveryOp op) -> runtime::Task<Result<bool>> {
            Result<bool> answer = true;
            {
                std::lock_guard lock(mutex);
                ops.push_back(op);
                if (op.kind == Kind::Reconnect && !reconnect_answers.empty()) {
                    answer = reconnect_answers.front();
                    reconnect_answers.erase(reconnect_answers.begin());
                }
            }
            // A Disconnect puts the state into reconnecting for "Desk Mic", as the real manager
            // does.
            if (op.kind == Kind::Disconnect)
                state->start_reconnecting(input("Desk Mic"), DeviceType::Microphone);
            // Only a true answer ends the reconnection, and it turns feeding on so the watchdog
            // sees buffers again; false or an error leave the state as it was.
            if (op.kind == Kind::Reconnect && answer && *answer) {
                state->stop_reconnecting();
                state->mark_mic_activity();
                feeding = true;
            }
            co_return answer;
        };
        // block_on keeps the task on the async thread until it returns; TearDown and the tests
        // wait on this future.
        task = std::async(std::launch::async,
                          [this, receiver = std::move(receiver), timing, run]() mutable {
                              runtime::block_on(run_device_recovery_task(
                                  h.app, "meeting-1", state, std::move(receiver), timing, run));
                          });
    }

    // Only recording-warning is recorded, so every payload must name meeting-1 and be recoverable.
    std::vector<std::string> warnings() {
        std::vector<std::string> texts;
        for (const auto& [name, payload] : h.recorded()) {
            EXPECT_EQ(payload["meeting_id"], "meeting-1");
            EXPECT_EQ(payload["recoverable"], true);
            texts.push_back(payload["error"]);
        }
        return texts;
    }
    std::vector<DeviceRecoveryOp> recorded_ops() {
        std::lock_guard lock(mutex);
        return ops;
    }
    std::size_t count_ops(Kind kind) {
        std::size_t n = 0;
        for (const auto& op : recorded_ops()) n += op.kind == kind ? 1 : 0;
        return n;
    }

    ::testing_support::CommandHarness h;
    std::shared_ptr<RecordingState> state = RecordingState::create();
    std::optional<runtime::Sender<DeviceEvent>> sender;
    std::future<void> task;
    // Counts error-callback calls; the stall test expects exactly one.
    std::atomic<int> reported{0};
    // The microphone's buffers (activity) and their content (signal), every 5 ms while set.
    std::atomic<bool> feeding{false};
    std::atomic<bool> signal{false};
    std::atomic<bool> done{false};
    std::thread feeder;
    std::mutex mutex;
    std::vector<DeviceRecoveryOp> ops;            // guarded by mutex
    std::vector<Result<bool>> reconnect_answers;  // guarded by mutex
};

// A watchdog that never fires, so only events act.
constexpr RecoveryTiming kEventsOnly{1h, 1h, 1h, 5ms};

DeviceEvent event(DeviceEvent::Kind kind, std::string name = {},
                  DeviceMonitorType type = DeviceMonitorType::Microphone) {
    DeviceEvent e;
    e.kind = kind;
    // DefaultOutputChanged carries its name as the new device, every other kind as the device that
    // changed.
    e.device_name = kind == DeviceEvent::Kind::DefaultOutputChanged ? "" : name;
    e.new_device_name = kind == DeviceEvent::Kind::DefaultOutputChanged ? name : "";
    e.device_type = type;
    return e;
}

TEST_F(RecoveryFixture, EventsBecomeOperationsAndWarnings) {
    start(kEventsOnly);
    using K = DeviceEvent::Kind;
    {
        std::lock_guard lock(mutex);
        // Consumed in order by the three reconnects: false, an error, then true; only the last is
        // announced.
        reconnect_answers = {false, Result<bool>(std::unexpected(std::string("no stream"))), true};
    }
    for (const auto& e :
         {event(K::DeviceListChanged), event(K::DeviceDisconnected, "Desk Mic"),
          event(K::DeviceDisconnected, "Desk Mic"), event(K::DefaultOutputChanged, "Headphones"),
          event(K::DeviceReconnected, "Desk Mic"), event(K::DeviceReconnected, "Desk Mic"),
          event(K::DeviceReconnected, "Desk Mic")})
        sender->send(e);
    // Seven events give six ops: DeviceListChanged maps to none, each of the others to one, the
    // repeated disconnect included.
    ASSERT_TRUE(eventually([&] { return recorded_ops().size() == 6; }));
    const auto got = recorded_ops();
    const std::vector<Kind> kinds = {Kind::Disconnect, Kind::Disconnect, Kind::DefaultOutput,
                                     Kind::Reconnect,  Kind::Reconnect,  Kind::Reconnect};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, kinds[i]) << i;
        EXPECT_EQ(got[i].meeting_id, "meeting-1");
    }
    EXPECT_EQ(got[2].device_name, "Headphones");
    // The default-output op is typed SystemAudio though the event kept the Microphone default.
    EXPECT_EQ(got[2].device_type, DeviceMonitorType::SystemAudio);
    // The second loss finds the reconnection under way; an unavailable or failed reconnect
    // says nothing; the output change never warns.
    ASSERT_TRUE(eventually([&] { return warnings().size() == 2; }));
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"Microphone disconnected — attempting reconnection",
                                        "Microphone reconnected — recording continues"}));
    // The third, successful reconnect has cleared the reconnecting state.
    EXPECT_FALSE(state->is_reconnecting());

    // A system-audio loss warns with its own wording.
    sender->send(event(K::DeviceDisconnected, "Speakers", DeviceMonitorType::SystemAudio));
    ASSERT_TRUE(eventually([&] { return warnings().size() == 3; }));
    EXPECT_EQ(warnings().back(), "System audio disconnected — attempting reconnection");

    sender.reset();
    EXPECT_EQ(task.wait_for(10s), std::future_status::ready) << "the channel's end ends the task";
}

TEST_F(RecoveryFixture, AStoppedRecordingEndsTheTaskWithoutActing) {
    start(kEventsOnly);
    // Stopping before the event is read ends the task, which takes no op and emits no warning for
    // it.
    state->stop_recording();
    sender->send(event(DeviceEvent::Kind::DeviceDisconnected, "Desk Mic"));
    ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(recorded_ops().empty());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(RecoveryFixture, SilenceWarnsOnceAndSignalWithdrawsTheWarning) {
    // Buffers keep coming (no stall), but none holds a signal.
    feeding = true;
    start({20ms, 10s, 150ms, 5ms});
    const std::string no_signal =
        "No sound from \"Desk Mic\" — still recording, but nothing is being captured. Check "
        "that the right microphone is selected and not muted.";
    ASSERT_TRUE(eventually([&] { return !warnings().empty(); }));
    // The extra 200 ms spans many watchdog ticks; the count must still be one.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(warnings(), std::vector<std::string>{no_signal}) << "one warning, not one a tick";

    // Signal on the feeder's next pass withdraws the warning with a second, different message.
    signal = true;
    ASSERT_TRUE(eventually([&] { return warnings().size() == 2; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(warnings().back(), "Microphone audio is back — recording continues");
    EXPECT_EQ(warnings().size(), 2u);
    EXPECT_TRUE(recorded_ops().empty()) << "silence alone restarts nothing";
}

TEST_F(RecoveryFixture, AStalledMicrophoneIsReportedOnceAndRestartedUntilItWorks) {
    {
        std::lock_guard lock(mutex);
        // Two failed restarts, then one that works: the watchdog keeps retrying until the third
        // succeeds.
        reconnect_answers = {Result<bool>(std::unexpected(std::string("busy"))),
                             Result<bool>(std::unexpected(std::string("busy"))), true};
    }
    // Signal set but feeding off: content is marked while no buffers arrive, which is the stall
    // case.
    signal = true;
    // A stall far longer than the feeder's 5 ms, so a loaded machine does not stall it again
    // after the restart, and a wait after the warning longer than a second stall would take.
    start({20ms, 250ms, 1h, 5ms});
    ASSERT_TRUE(eventually([&] { return warnings().size() == 1; }));
    std::this_thread::sleep_for(500ms);
    // Only the recovery is announced; the stall itself reaches the error callback once.
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"Microphone stream recovered — recording continues"});
    EXPECT_EQ(count_ops(Kind::Reconnect), 3u);
    EXPECT_EQ(recorded_ops().front().device_name, "Desk Mic");
    EXPECT_EQ(reported.load(), 1) << "the retries report nothing more";
}

TEST_F(RecoveryFixture, AnAbsentMicrophoneIsMarkedLostAndTheWatchdogWaits) {
    {
        std::lock_guard lock(mutex);
        // A single false reconnect means the device is not there, so a Disconnect follows and the
        // task waits.
        reconnect_answers = {false};
    }
    signal = true;
    start({20ms, 100ms, 1h, 5ms});
    ASSERT_TRUE(eventually([&] { return count_ops(Kind::Disconnect) == 1; }));
    EXPECT_TRUE(state->is_reconnecting());
    std::this_thread::sleep_for(200ms);
    // One Reconnect and one Disconnect, nothing more, though feeding stays off for the whole 200
    // ms.
    EXPECT_EQ(recorded_ops().size(), 2u) << "idle while the reconnection is under way";
    EXPECT_TRUE(warnings().empty());

    // The queue is empty, so this reconnect takes the default true answer and is announced.
    sender->send(event(DeviceEvent::Kind::DeviceReconnected, "Desk Mic"));
    ASSERT_TRUE(eventually([&] { return warnings().size() == 1; }));
    EXPECT_EQ(warnings().front(), "Microphone reconnected — recording continues");
}

TEST_F(RecoveryFixture, APausedRecordingIsNotWatched) {
    // Paused before the task starts; these short timings would otherwise stall and warn well
    // within the 300 ms wait.
    ASSERT_TRUE(state->pause_recording());
    start({20ms, 50ms, 50ms, 5ms});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(recorded_ops().empty());
    EXPECT_TRUE(warnings().empty());
}

TEST(DeviceRecoveryOp, IsSkippedWithoutTheMeetingsManagerOrDuringItsStop) {
    // The claim covers "meeting-stopping" for the whole test, and "meeting-none" has no manager;
    // for both, every kind must give a successful false.
    recording_flags::StopClaim stopping("meeting-stopping");
    for (const char* meeting : {"meeting-stopping", "meeting-none"}) {
        for (auto kind : {Kind::Disconnect, Kind::Reconnect, Kind::DefaultOutput}) {
            auto done = runtime::block_on(
                run_device_recovery_op(DeviceRecoveryOp{meeting, kind, "Desk Mic"}));
            ASSERT_TRUE(done) << done.error();
            EXPECT_FALSE(*done) << meeting;
        }
    }
}

// Without a recording the status is not reconnecting, polling and resetting answer null, and a
// default-output change is accepted.
TEST(DeviceRecoveryCommands, AnswerWithoutARecording) {
    ::testing_support::CommandHarness h;
    device_recovery_commands::register_commands(h.table);
    EXPECT_EQ(h.call("get_reconnection_status").value,
              nlohmann::json::parse(R"({"is_reconnecting":false,"disconnected_device":null})"));
    EXPECT_TRUE(h.call("poll_audio_device_events").value.is_null());
    auto reset = h.call("reset_vad_state");
    EXPECT_TRUE(reset.ok && reset.value.is_null());
    EXPECT_TRUE(h.call("handle_default_output_changed", {{"newDeviceName", "Headphones"}}).ok);
    struct Case {
        const char* type;
        const char* error;
    };
    // Device types are matched by exact, case-sensitive name: "microphone" and "System" are
    // rejected before the recording check.
    for (const auto& c :
         {Case{"Microphone", "Recording not active"}, Case{"SystemAudio", "Recording not active"},
          Case{"microphone", "Invalid device type: microphone"},
          Case{"System", "Invalid device type: System"}}) {
        auto reply = h.call("attempt_device_reconnect",
                            {{"deviceName", "Desk Mic"}, {"deviceType", c.type}});
        EXPECT_FALSE(reply.ok) << c.type;
        EXPECT_EQ(reply.value, c.error) << c.type;
    }
}

}  // namespace
}  // namespace audio
