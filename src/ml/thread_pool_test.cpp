#include "ml/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Chunks cover the range once, in near-equal contiguous pieces, and a thread index is never
// in use by two calls at once, whoever claims the chunks.
TEST(ThreadPool, ParallelChunksCutTheRangeEvenlyAndKeepThreadIndicesApart) {
    struct Case {
        size_t threads, n, chunks, expected_chunks;
    };
    const Case cases[] = {
        {1, 10, 4, 1},  {4, 0, 4, 0},      {4, 3, 8, 3}, {4, 100, 4, 4},
        {4, 101, 7, 7}, {8, 1000, 64, 64}, {3, 5, 0, 1}, {8, 70000, 70000, 0xffff}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.threads << " threads, n " << c.n << ", chunks " << c.chunks);
        ThreadPool pool(c.threads);
        std::vector<std::atomic<int>> seen(c.n);
        std::vector<std::atomic<bool>> busy(pool.size());
        std::mutex mutex;
        std::vector<std::pair<size_t, size_t>> ranges;
        pool.parallel_chunks(c.n, c.chunks, [&](size_t begin, size_t end, size_t thread) {
            ASSERT_LT(thread, pool.size());
            EXPECT_FALSE(busy[thread].exchange(true));
            for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
            busy[thread].store(false);
            std::lock_guard lock(mutex);
            ranges.emplace_back(begin, end);
        });
        for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
        ASSERT_EQ(ranges.size(), c.expected_chunks);
        size_t smallest = c.n, largest = 0;
        for (auto [begin, end] : ranges) {
            smallest = std::min(smallest, end - begin);
            largest = std::max(largest, end - begin);
        }
        if (!ranges.empty()) {
            EXPECT_LE(largest - smallest, 1u);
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
    // Loops of changing sizes: a thread still busy with one loop must not claim a chunk of
    // the next as if it were its own.
    std::vector<std::atomic<int>> seen(97);
    for (int round = 0; round < 2000; ++round) {
        const size_t n = 1 + static_cast<size_t>(round) % 97;
        pool.parallel_chunks(n, 1 + static_cast<size_t>(round) % 5,
                             [&](size_t begin, size_t end, size_t) {
                                 for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
                             });
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        int expected = 0;
        for (int round = 0; round < 2000; ++round) expected += i < 1 + size_t(round % 97);
        EXPECT_EQ(seen[i].load(), expected) << i;
    }
}

}  // namespace
}  // namespace ml
