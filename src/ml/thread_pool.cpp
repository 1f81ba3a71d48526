#include "ml/thread_pool.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ml {
namespace {

// About 50 µs: long enough to catch the next loop of a forward pass, short enough not to
// starve other processes on a busy machine.
constexpr int kSpinRounds = 2000;

inline void pause() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(size_t n_threads) {
    for (size_t i = 1; i < n_threads; ++i) m_workers.emplace_back([this, i] { worker_loop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

void ThreadPool::worker_loop(size_t index) {
    uint64_t seen = 0;
    while (true) {
        int spins = 0;
        while (m_generation.load(std::memory_order_acquire) == seen && spins++ < kSpinRounds)
            pause();
        if (m_generation.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation.load() != seen; });
        }
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop) return;
        m_job(m_job_context, index);
        if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_one();
        }
    }
}

template <class Job>
void ThreadPool::run_on_all(Job& job) {
    m_job = [](void* context, size_t thread) { (*static_cast<Job*>(context))(thread); };
    m_job_context = &job;
    m_pending.store(m_workers.size());
    {
        std::lock_guard lock(m_mutex);
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    job(0);
    int spins = 0;
    while (m_pending.load(std::memory_order_acquire) != 0 && spins++ < kSpinRounds) pause();
    if (m_pending.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_pending.load() == 0; });
    }
}

void ThreadPool::run_ranges(size_t n, Body fn, size_t grain) {
    if (n == 0) return;
    grain = std::max<size_t>(grain, 1);
    if (m_workers.empty() || n <= grain) {
        fn(0, n, 0);
        return;
    }
    // Several chunks per thread even out uneven progress.
    const size_t chunk = std::max(grain, (n + size() * 8 - 1) / (size() * 8));
    std::atomic<size_t> next{0};
    auto job = [&](size_t thread) {
        while (true) {
            const size_t begin = next.fetch_add(chunk);
            if (begin >= n) return;
            fn(begin, std::min(n, begin + chunk), thread);
        }
    };
    run_on_all(job);
}

void ThreadPool::run_split(size_t n, Body fn) {
    if (n == 0) return;
    if (m_workers.empty() || n == 1) {
        fn(0, n, 0);
        return;
    }
    const size_t chunk = (n + size() - 1) / size();
    auto job = [&](size_t thread) {
        const size_t begin = std::min(n, chunk * thread);
        const size_t end = std::min(n, begin + chunk);
        if (begin < end) fn(begin, end, thread);
    };
    run_on_all(job);
}

}  // namespace ml
