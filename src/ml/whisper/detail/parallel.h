#pragma once

#include <cstdint>
#include <functional>

#include "ml/thread_pool.h"

namespace ml::whisper::detail {

// Splits [0, n) into contiguous ranges, one per pool thread, and runs fn(begin, end, thread)
// on them; returns when all are done. `cost` (work per item, any unit) below about 50,000 in
// total runs on the calling thread alone, where waking the workers would cost more.
void parallel_for(ml::ThreadPool& pool, int64_t n,
                  const std::function<void(int64_t, int64_t, int)>& fn, int64_t cost = 1 << 20);

}  // namespace ml::whisper::detail
