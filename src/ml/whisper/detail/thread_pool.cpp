#include "ml/whisper/detail/thread_pool.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ml::whisper::detail {
namespace {

constexpr int kSpins = 4000;
constexpr int64_t kInlineCost = 50000;

std::pair<int64_t, int64_t> share(int64_t n, int parts, int index) {
    const int64_t chunk = (n + parts - 1) / parts;
    const int64_t begin = std::min(n, chunk * index);
    return {begin, std::min(n, begin + chunk)};
}

inline void pause() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(int n_threads) : m_n_threads(std::max(1, n_threads)) {
    for (int i = 1; i < m_n_threads; ++i) m_workers.emplace_back([this, i] { worker(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_start.notify_all();
    for (auto& thread : m_workers) thread.join();
}

void ThreadPool::parallel_for(int64_t n, const std::function<void(int64_t, int64_t, int)>& fn,
                              int64_t cost) {
    if (n <= 0) return;
    if (m_n_threads == 1 || n == 1 || n * cost < kInlineCost) {
        fn(0, n, 0);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_fn = &fn;
        m_n = n;
        m_pending.store(m_n_threads - 1, std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_start.notify_all();
    auto [begin, end] = share(n, m_n_threads, 0);
    if (begin < end) fn(begin, end, 0);
    while (m_pending.load(std::memory_order_acquire) != 0) pause();
}

void ThreadPool::worker(int index) {
    uint64_t seen = 0;
    for (;;) {
        // Spin a little for the next loop, then sleep until one is posted.
        int spins = 0;
        while (m_generation.load(std::memory_order_acquire) == seen && spins < kSpins) {
            pause();
            ++spins;
        }
        const std::function<void(int64_t, int64_t, int)>* fn;
        int64_t n;
        {
            std::unique_lock lock(m_mutex);
            m_start.wait(lock, [&] {
                return m_stop || m_generation.load(std::memory_order_acquire) != seen;
            });
            if (m_stop) return;
            seen = m_generation.load(std::memory_order_acquire);
            fn = m_fn;
            n = m_n;
        }
        auto [begin, end] = share(n, m_n_threads, index);
        if (begin < end) (*fn)(begin, end, index);
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace ml::whisper::detail
