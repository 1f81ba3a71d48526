#pragma once

#include <algorithm>
#include <cstdint>

#include "ml/thread_pool.h"

namespace ml::onnx::ops {

// Element loops from this many outputs on are split over the session's threads; smaller ones
// stay on the calling thread, where a hand-off would cost more than it saves.
inline constexpr int64_t kParallelElements = int64_t{1} << 15;

// Calls fn(begin, end) over disjoint ranges covering [0, n) elements, each a multiple of `unit`
// long (but the last), over `threads` when n is large enough (null: the calling thread).
template <class Fn>
void for_element_ranges(ml::ThreadPool* threads, int64_t n, int64_t unit, const Fn& fn) {
    if (n <= 0) return;
    unit = std::max<int64_t>(unit, 1);
    if (!threads || threads->size() < 2 || n < kParallelElements || n / unit < 2) {
        fn(int64_t{0}, n);
        return;
    }
    const int64_t units = (n + unit - 1) / unit;
    const auto grain = static_cast<std::size_t>(std::max<int64_t>(kParallelElements / 4 / unit, 1));
    threads->parallel_for(
        static_cast<std::size_t>(units),
        [&](std::size_t begin, std::size_t end) {
            fn(static_cast<int64_t>(begin) * unit, std::min(static_cast<int64_t>(end) * unit, n));
        },
        grain);
}

}  // namespace ml::onnx::ops
