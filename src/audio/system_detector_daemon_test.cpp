#include "audio/system_detector.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pulse/test_daemon.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace platform::pulse::testing_support;
using Kind = SystemAudioEvent::Kind;

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SystemAudioEvent> list;

    SystemAudioDetector::Callback callback() {
        return [this](const SystemAudioEvent& e) {
            std::lock_guard lock(mutex);
            list.push_back(e);
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return list.size() >= count; });
    }
    std::vector<SystemAudioEvent> copy() {
        std::lock_guard lock(mutex);
        return list;
    }
};

TEST(SystemAudioDetectorDaemon, PlaybackStartsAndStopsAndNothingFollowsAStop) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto tone = make_tone(dir.path(), 440, 1.0, 0.2);
    Events events;
    SystemAudioDetector detector;
    detector.start(events.callback());
    detector.start(events.callback());   // ignored: one set of listeners
    std::this_thread::sleep_for(700ms);  // past the window of the start
    ASSERT_TRUE(play(tone, "speakers"));
    ASSERT_TRUE(events.wait_for(2, 5s));
    std::this_thread::sleep_for(300ms);
    auto seen = events.copy();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, Kind::SystemAudioStarted);
    const auto& apps = seen[0].apps;
    EXPECT_NE(std::find(apps.begin(), apps.end(), "paplay"), apps.end()) << "by its client name";
    EXPECT_EQ(seen[1], (SystemAudioEvent{Kind::SystemAudioStopped, {}}));

    detector.stop();
    ASSERT_TRUE(play(tone, "speakers"));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(events.copy().size(), 2u) << "nothing after a stop";
}

TEST(SystemAudioDetectorDaemon, AStopInsideTheWindowIsReadAgainLater) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto blip = make_tone(dir.path(), 440, 0.1, 0.2);
    Events events;
    SystemAudioDetector detector;
    detector.start(events.callback());
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(play(blip, "speakers"));
    ASSERT_TRUE(events.wait_for(2, 3s)) << "the stop must not be dropped for good";
    auto seen = events.copy();
    EXPECT_EQ(seen[0].kind, Kind::SystemAudioStarted);
    EXPECT_EQ(seen[1].kind, Kind::SystemAudioStopped);
}

}  // namespace
}  // namespace audio
