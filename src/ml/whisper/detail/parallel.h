#pragma once

#include <cstdint>

#include "ml/thread_pool.h"

namespace ml::whisper::detail {

// Splits [0, n) into contiguous ranges, one per pool thread, and runs fn(begin, end, thread)
// on them; returns when all are done. `cost` (work per item, any unit) below about 50,000 in
// total runs on the calling thread alone, where waking the workers would cost more.
template <class Fn>
void parallel_for(ml::ThreadPool& pool, int64_t n, const Fn& fn, int64_t cost = 1 << 20) {
    constexpr int64_t kInlineCost = 50000;
    if (n <= 0) return;
    if (pool.size() == 1 || n == 1 || n * cost < kInlineCost) {
        fn(int64_t{0}, n, 0);
        return;
    }
    pool.parallel_split(static_cast<size_t>(n), [&fn](size_t begin, size_t end, size_t thread) {
        fn(static_cast<int64_t>(begin), static_cast<int64_t>(end), static_cast<int>(thread));
    });
}

}  // namespace ml::whisper::detail
