/*
 * Tests for the runtime. They check that task-local values survive sleeps and yields, that nested
 * scopes shadow and then restore, and that spawn_inherit passes values on while spawn does not.
 * They also check blocking work, timeouts, a channel fed by 200 concurrent tasks, that exceptions
 * reach the awaiter, and that a oneshot reports a dropped sender. A death test checks that
 * shutdown returns while tasks keep rescheduling themselves. Each test drives its coroutines from
 * the main thread with block_on.
 */
#include "runtime/runtime.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/task_local.h"
#include "runtime/timeout.h"

using namespace std::chrono_literals;

namespace {

// Two distinct keys, since a binding is identified by the TaskLocal object itself.
const runtime::TaskLocal<std::string> kJob;
const runtime::TaskLocal<int> kDepth;

// A sleep and a yield force at least two resumptions, which may happen on other threads, before
// the read. "none" means no binding was visible.
runtime::Task<std::string> job_after_awaits() {
    co_await runtime::sleep(2ms);
    co_await runtime::yield_now();
    co_return kJob.get() ? *kJob.get() : std::string("none");
}

runtime::Task<int> answer_later(std::chrono::milliseconds delay, int value) {
    co_await runtime::sleep(delay);
    co_return value;
}

}  // namespace

TEST(TaskLocal, VisibleAcrossAwaitsAndNestedTasks) {
    auto seen = runtime::block_on(kJob.scope("speech", job_after_awaits()));
    EXPECT_EQ(seen, "speech");
    // Without a surrounding scope, the same coroutine sees no binding.
    EXPECT_EQ(runtime::block_on(job_after_awaits()), "none");
}

TEST(TaskLocal, InnerScopeShadowsAndOuterReturns) {
    auto body = []() -> runtime::Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        seen.push_back(*kJob.get());
        // The inner scope binds "private" only for its own task. The read on the next line sees
        // "speech" again.
        seen.push_back(co_await kJob.scope("private", job_after_awaits()));
        seen.push_back(*kJob.get());
        // kDepth is bound to 3 while kJob is still "speech" from the outer scope, so the inner
        // task returns 3 + 10 = 13.
        seen.push_back(std::to_string(co_await kDepth.scope(3, []() -> runtime::Task<int> {
            co_await runtime::sleep(1ms);
            co_return *kDepth.get() + (kJob.get() && *kJob.get() == "speech" ? 10 : 0);
        }())));
        co_return seen;
    };
    auto seen = runtime::block_on(kJob.scope("speech", body()));
    EXPECT_EQ(seen, (std::vector<std::string>{"speech", "private", "speech", "13"}));
}

TEST(TaskLocal, SpawnInheritCarriesValuesPlainSpawnDoesNot) {
    auto body = []() -> runtime::Task<std::pair<std::string, std::string>> {
        auto [inherit_tx, inherit_rx] = runtime::oneshot<std::string>();
        auto [plain_tx, plain_rx] = runtime::oneshot<std::string>();
        auto report = [](runtime::OneShotSender<std::string> tx) -> runtime::Task<void> {
            tx.send(co_await job_after_awaits());
        };
        runtime::spawn_inherit(report(std::move(inherit_tx)));
        // This task runs with no locals, so it reports "none" even though it is spawned inside the
        // "private" scope.
        runtime::spawn(report(std::move(plain_tx)));
        auto inherited = co_await inherit_rx;
        auto plain = co_await plain_rx;
        co_return std::pair{*inherited, *plain};
    };
    auto [inherited, plain] = runtime::block_on(kJob.scope("private", body()));
    EXPECT_EQ(inherited, "private");
    EXPECT_EQ(plain, "none");
}

TEST(TaskLocal, VisibleInBlockingWork) {
    auto body = []() -> runtime::Task<std::string> {
        // The lambda captures nothing, so awaiting it as a temporary stays within the rule in
        // spawn_blocking's comment.
        co_return co_await runtime::spawn_blocking([] { return *kJob.get(); });
    };
    EXPECT_EQ(runtime::block_on(kJob.scope("speech", body())), "speech");
}

TEST(Timeout, EndsWithValueOrEmpty) {
    auto fast = runtime::block_on(runtime::with_timeout(500ms, answer_later(1ms, 7)));
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, 7);
    // A 300 ms task under a 5 ms limit ends with an empty result instead of the value 7.
    auto slow = runtime::block_on(runtime::with_timeout(5ms, answer_later(300ms, 7)));
    EXPECT_FALSE(slow.has_value());
}

TEST(Runtime, ManyConcurrentCallsFinishInAnyOrder) {
    constexpr int kCalls = 200;
    auto [tx, rx] = runtime::channel<int>();
    for (int i = 0; i < kCalls; ++i) {
        runtime::spawn([](int i, runtime::Sender<int> tx) -> runtime::Task<void> {
            // The delay is (200 - i) % 17 ms, from 0 to 16. For example, i = 0 waits 13 ms and i =
            // 199 waits 1 ms, so finish order differs from spawn order.
            tx.send(co_await answer_later(std::chrono::milliseconds((kCalls - i) % 17), i));
        }(i, tx));
    }
    { auto drop = std::move(tx); }
    auto collect = [](runtime::Receiver<int> rx) -> runtime::Task<std::vector<int>> {
        std::vector<int> got;
        while (auto value = co_await rx.recv()) got.push_back(*value);
        co_return got;
    };
    auto got = runtime::block_on(collect(std::move(rx)));
    ASSERT_EQ(got.size(), static_cast<size_t>(kCalls));
    std::vector<bool> seen(kCalls);
    for (int v : got) seen[v] = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    // With the staggered delays above, collecting the values in sorted order would mean the tasks
    // ran one after another.
    EXPECT_FALSE(std::is_sorted(got.begin(), got.end()));
}

TEST(Runtime, ExceptionsReachTheAwaiter) {
    auto failing = []() -> runtime::Task<int> {
        co_await runtime::sleep(1ms);
        throw std::runtime_error("boom");
    };
    EXPECT_THROW(runtime::block_on(failing()), std::runtime_error);
}

TEST(OneShot, DroppedSenderGivesEmpty) {
    auto body = []() -> runtime::Task<bool> {
        auto [tx, rx] = runtime::oneshot<int>();
        // The sender is destroyed with the thread's callable without ever sending, which closes
        // the state with no value.
        std::thread([tx = std::move(tx)]() mutable { std::this_thread::sleep_for(2ms); }).join();
        co_return (co_await rx).has_value();
    };
    EXPECT_FALSE(runtime::block_on(body()));
}

// Keeps the runtime threads busy scheduling: every step requeues the task.
runtime::Task<void> keep_scheduling(std::atomic<bool>* running) {
    // The flag lets the test wait until at least one task is actually running before it calls
    // shutdown.
    running->store(true);
    for (;;) co_await runtime::yield_now();
}

// shutdown() joins the runtime threads; one of them scheduling at that moment must not wait on
// a lock the joiner holds.
TEST(RuntimeDeathTest, ShutdownWhileATaskKeepsSchedulingReturns) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "death tests do not run under ThreadSanitizer";
#endif
    // The threadsafe style re-runs the test binary for the child, so the child does not fork from
    // a process whose runtime threads are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit skips static destructors, so exit code 0 shows only that shutdown returned, and the
    // alarm turns a deadlock into a failing signal.
    EXPECT_EXIT(
        {
            ::alarm(10);  // a hang ends the child with SIGALRM
            runtime::start(2);
            std::atomic<bool> running{false};
            for (int i = 0; i < 8; ++i) runtime::spawn(keep_scheduling(&running));
            while (!running) std::this_thread::yield();
            std::this_thread::sleep_for(20ms);
            runtime::shutdown();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}
