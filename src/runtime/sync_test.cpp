#include "runtime/sync.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "testing/run_all.h"

using namespace std::chrono_literals;

using testing_support::run_all;

TEST(AsyncMutex, ExcludesAcrossAwaits) {
    runtime::AsyncMutex mutex;
    int inside = 0, most = 0, total = 0;
    run_all(50, [&](int) -> runtime::Task<void> {
        auto guard = co_await mutex.lock();
        most = std::max(most, ++inside);
        co_await runtime::sleep(100us);
        --inside;
        ++total;
    });
    EXPECT_EQ(most, 1);
    EXPECT_EQ(total, 50);
}

TEST(AsyncMutex, FailedHolderIsTakenOver) {
    runtime::AsyncMutex mutex("test lock");
    auto fail_inside = [&]() -> runtime::Task<void> {
        auto guard = co_await mutex.lock();
        throw std::runtime_error("holder failed");
    };
    EXPECT_THROW(runtime::block_on(fail_inside()), std::runtime_error);
    auto take = [&]() -> runtime::Task<bool> {
        auto guard = co_await mutex.lock();
        co_return static_cast<bool>(guard);
    };
    EXPECT_TRUE(runtime::block_on(take()));
}

TEST(AsyncMutex, TryLockNeverWaits) {
    runtime::AsyncMutex mutex;
    {
        auto held = mutex.try_lock();
        ASSERT_TRUE(held);
        EXPECT_FALSE(mutex.try_lock());
    }
    auto take = [&]() -> runtime::Task<bool> {
        auto guard = co_await mutex.lock();
        co_return !mutex.try_lock();
    };
    EXPECT_TRUE(runtime::block_on(take()));
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncRwLock, ReadersShareWritersExclude) {
    runtime::AsyncRwLock lock;
    std::atomic<int> readers{0}, writers{0};
    std::atomic<int> most_readers{0};
    std::atomic<bool> overlap{false};
    run_all(40, [&](int i) -> runtime::Task<void> {
        if (i % 5 == 0) {
            auto guard = co_await lock.write();
            if (readers.load() || writers.fetch_add(1)) overlap = true;
            co_await runtime::sleep(200us);
            writers.fetch_sub(1);
        } else {
            auto guard = co_await lock.read();
            if (writers.load()) overlap = true;
            int now = readers.fetch_add(1) + 1;
            int seen = most_readers.load();
            while (now > seen && !most_readers.compare_exchange_weak(seen, now)) {
            }
            co_await runtime::sleep(200us);
            readers.fetch_sub(1);
        }
    });
    EXPECT_FALSE(overlap.load());
    EXPECT_GT(most_readers.load(), 1);
}

TEST(Semaphore, LimitsConcurrency) {
    runtime::Semaphore semaphore(3);
    std::atomic<int> inside{0}, most{0};
    run_all(30, [&](int) -> runtime::Task<void> {
        auto permit = co_await semaphore.acquire();
        int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await runtime::sleep(100us);
        inside.fetch_sub(1);
    });
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(semaphore.available(), 3u);
}
