#include "ml/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace ml {
namespace {

// Each item must be visited exactly once, whatever the pool size, item count and grain.
TEST(ThreadPool, ParallelForCoversEveryItemOnce) {
    struct Case {
        size_t threads, n, grain;
    };
    const Case cases[] = {{1, 1000, 1}, {4, 0, 1},    {4, 1, 1},   {4, 3, 8},
                          {4, 1000, 1}, {4, 1001, 7}, {3, 64, 64}, {8, 5, 1}};
    for (const Case& c : cases) {
        ThreadPool pool(c.threads);
        std::vector<std::atomic<int>> seen(c.n);
        pool.parallel_for(
            c.n,
            [&](size_t begin, size_t end) {
                EXPECT_LE(begin, end);
                EXPECT_LE(end, c.n);
                for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
            },
            c.grain);
        for (size_t i = 0; i < c.n; ++i)
            ASSERT_EQ(seen[i].load(), 1) << c.threads << " threads, n " << c.n << ", item " << i;
    }
}

// The split hands contiguous ranges to distinct threads, so per-thread scratch is not shared.
TEST(ThreadPool, ParallelSplitGivesEachThreadItsOwnRange) {
    for (size_t threads : {1, 2, 4, 7}) {
        ThreadPool pool(threads);
        for (size_t n : {1, 2, 5, 100}) {
            std::mutex mutex;
            std::set<size_t> thread_ids;
            std::vector<int> seen(n, 0);
            pool.parallel_split(n, [&](size_t begin, size_t end, size_t thread) {
                ASSERT_LT(thread, pool.size());
                std::lock_guard lock(mutex);
                EXPECT_TRUE(thread_ids.insert(thread).second) << "thread " << thread << " twice";
                for (size_t i = begin; i < end; ++i) ++seen[i];
            });
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], 1) << threads << "/" << n;
        }
    }
}

// Many short loops back to back: the hand-over between loops must not lose or repeat work.
TEST(ThreadPool, BackToBackLoopsStayConsistent) {
    ThreadPool pool(4);
    std::atomic<size_t> total{0};
    for (int round = 0; round < 2000; ++round)
        pool.parallel_for(
            64, [&](size_t begin, size_t end) { total.fetch_add(end - begin); }, 4);
    EXPECT_EQ(total.load(), 2000u * 64u);
}

}  // namespace
}  // namespace ml
