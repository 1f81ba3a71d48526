#include "audio/background_task.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace audio {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundTask, SecondStartIsIgnoredAndStopEndsTheJob) {
    std::atomic<int> starts{0};
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    BackgroundTask task;
    auto job = [&](BackgroundTask::RunningFlag running,
                   runtime::OneShotReceiver<StopSignal> stop) -> runtime::Task<void> {
        ++starts;
        co_await wait_until_stopped(std::move(running), std::move(stop));
        ended.set_value();
    };
    task.start(job);
    task.start(job);
    EXPECT_TRUE(task.is_held());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(ended_future.wait_for(0ms), std::future_status::timeout);

    task.stop();
    EXPECT_FALSE(task.is_held());
    EXPECT_EQ(ended_future.wait_for(2s), std::future_status::ready);
    task.stop();  // harmless

    // Stopped, it can start again.
    std::promise<void> second;
    task.start([&](BackgroundTask::RunningFlag,
                   runtime::OneShotReceiver<StopSignal>) -> runtime::Task<void> {
        second.set_value();
        co_return;
    });
    EXPECT_EQ(second.get_future().wait_for(2s), std::future_status::ready);
}

TEST(BackgroundTask, DroppingTheHolderStopsTheJob) {
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    {
        BackgroundTask task;
        task.start([&](BackgroundTask::RunningFlag running,
                       runtime::OneShotReceiver<StopSignal> stop) -> runtime::Task<void> {
            co_await wait_until_stopped(std::move(running), std::move(stop));
            ended.set_value();
        });
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ended_future.wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace audio
