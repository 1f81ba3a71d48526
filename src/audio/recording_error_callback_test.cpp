#include "audio/recording_error_callback.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/command_harness.h"

namespace audio {
namespace {

using namespace std::chrono_literals;

TEST(RecordingErrorCallback, WarningsForRecoverableErrorsAndAStopForAFatalOne) {
    testing_support::CommandHarness harness;
    harness.record("recording-warning");
    harness.record("recording-error");
    std::atomic<int> stops{0};
    auto state = RecordingState::create();
    state->set_error_callback(make_recording_error_callback(harness.app, "meeting-1",
                                                            [&]() -> runtime::Task<Result<void>> {
                                                                ++stops;
                                                                co_return Result<void>{};
                                                            }));
    state->start_recording();
    state->report_error(AudioError::DeviceDisconnected);
    state->report_error(AudioError::PermissionDenied);
    state->report_error(AudioError::StreamFailed);  // after the fatal one: nothing
    for (int i = 0; i < 100 && stops.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(stops.load(), 1);
    const auto events = harness.recorded();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "recording-warning");
    EXPECT_EQ(events[0].second, (nlohmann::json{{"meeting_id", "meeting-1"},
                                                {"error", "Audio device was disconnected"},
                                                {"recoverable", true}}));
    EXPECT_EQ(events[1].first, "recording-error");
    EXPECT_EQ(events[1].second, (nlohmann::json{{"meeting_id", "meeting-1"},
                                                {"error", "Microphone permission denied"},
                                                {"fatal", true}}));
}

}  // namespace
}  // namespace audio
