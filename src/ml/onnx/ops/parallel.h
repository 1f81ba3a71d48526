#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/thread_pool.h"

namespace ml::onnx::ops {

// Element-wise work below this many elements is not worth a block of its own on another
// thread.
inline constexpr int64_t kParallelGrain = int64_t{1} << 14;

// Calls fn(begin, end) over disjoint ranges covering [0, n), each of at least `grain` items
// (the last may be shorter), spread over `pool`; with no pool, or too little work for two
// ranges, one call on the calling thread.
template <class F>
void parallel_ranges(ml::ThreadPool* pool, int64_t n, int64_t grain, const F& fn) {
    if (n <= 0) return;
    if (!pool || pool->size() < 2 || n < 2 * grain) return fn(int64_t{0}, n);
    pool->parallel_for(
        static_cast<std::size_t>(n),
        [&](std::size_t begin, std::size_t end) {
            fn(static_cast<int64_t>(begin), static_cast<int64_t>(end));
        },
        static_cast<std::size_t>(grain));
}

// The grain for rows of `row_cost` elements each: about kParallelGrain elements a block.
inline int64_t row_grain(int64_t row_cost) {
    return row_cost >= kParallelGrain ? 1 : kParallelGrain / (row_cost > 0 ? row_cost : 1);
}

}  // namespace ml::onnx::ops
