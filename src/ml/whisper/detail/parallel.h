#pragma once

#include <algorithm>
#include <cstdint>

#include "ml/thread_pool.h"

namespace ml::whisper::detail {

// Runs fn(begin, end, thread) over contiguous ranges covering [0, n) and returns when all are
// done. `cost` is the work of one item (any unit, about one multiply-add): the range is cut
// into one chunk per kChunkCost of work, at most `per_thread` per pool thread, so a small
// product runs on the calling thread alone or on a few threads rather than waking all of them.
template <class Fn>
void parallel_for(ml::ThreadPool& pool, int64_t n, const Fn& fn, int64_t cost = 1 << 20,
                  int64_t per_thread = 1) {
    constexpr int64_t kChunkCost = 50000;
    if (n <= 0) return;
    const int64_t chunks = std::min({n, static_cast<int64_t>(pool.size()) * per_thread,
                                     std::max<int64_t>(1, n * cost / kChunkCost)});
    if (chunks <= 1) {
        fn(int64_t{0}, n, 0);
        return;
    }
    pool.parallel_chunks(static_cast<size_t>(n), static_cast<size_t>(chunks),
                         [&fn](size_t begin, size_t end, size_t thread) {
                             fn(static_cast<int64_t>(begin), static_cast<int64_t>(end),
                                static_cast<int>(thread));
                         });
}

}  // namespace ml::whisper::detail
