#include "ml/whisper/detail/parallel.h"

namespace ml::whisper::detail {
namespace {
constexpr int64_t kInlineCost = 50000;
}  // namespace

void parallel_for(ml::ThreadPool& pool, int64_t n,
                  const std::function<void(int64_t, int64_t, int)>& fn, int64_t cost) {
    if (n <= 0) return;
    if (pool.size() == 1 || n == 1 || n * cost < kInlineCost) {
        fn(0, n, 0);
        return;
    }
    pool.parallel_split(static_cast<size_t>(n), [&](size_t begin, size_t end, size_t thread) {
        fn(static_cast<int64_t>(begin), static_cast<int64_t>(end), static_cast<int>(thread));
    });
}

}  // namespace ml::whisper::detail
