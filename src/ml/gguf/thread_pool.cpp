/*
 * Runs data-parallel loops on fixed workers plus the caller. The caller publishes the loop in
 * shared fields and bumps a generation counter; workers spin briefly, then sleep, until the
 * generation changes. Every thread then claims chunks from one atomic cursor. The last worker to
 * finish wakes the caller, which after its own chunks spins, then waits, until the pending count
 * is zero.
 */
#include "ml/gguf/thread_pool.h"

#include <immintrin.h>

#include <algorithm>

namespace ml::gguf {
namespace {
// About 50 µs: long enough to catch the next loop of a forward pass, short enough not to
// starve other processes on a busy machine.
constexpr int kSpinRounds = 2000;
}  // namespace

ThreadPool::ThreadPool(size_t n_threads) {
    for (size_t i = 1; i < n_threads; ++i) m_workers.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Workers read the stop flag only after the generation moves, so bumping it is what lets
        // them exit.
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

void ThreadPool::run_chunks() {
    while (true) {
        // Claims can run past m_n once the range is used up; such a claim just ends this thread's
        // share.
        size_t begin = m_next.fetch_add(m_chunk);
        if (begin >= m_n) return;
        (*m_fn)(begin, std::min(m_n, begin + m_chunk));
    }
}

void ThreadPool::worker_loop() {
    uint64_t seen = 0;
    while (true) {
        int spins = 0;
        while (m_generation.load(std::memory_order_acquire) == seen && spins++ < kSpinRounds)
            _mm_pause();
        if (m_generation.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_generation.load() != seen; });
        }
        seen = m_generation.load(std::memory_order_acquire);
        if (m_stop) return;
        run_chunks();
        // The pending count covers workers only; the caller has already finished its chunks before
        // it waits.
        if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(m_mutex);
            m_done.notify_one();
        }
    }
}

void ThreadPool::parallel_for(size_t n, const std::function<void(size_t, size_t)>& fn,
                              size_t grain) {
    if (n == 0) return;
    grain = std::max<size_t>(grain, 1);
    // With no workers, or no more than one grain of work, the caller runs the whole range itself
    // and shared state is left alone.
    if (m_workers.empty() || n <= grain) {
        fn(0, n);
        return;
    }
    // The chunk is max(grain, ceil(n / (8 * threads))): 4 threads and n = 1000 give chunks of 32,
    // so about 32 chunks.
    m_fn = &fn;
    m_n = n;
    // Several chunks per thread even out uneven progress.
    m_chunk = std::max(grain, (n + size() * 8 - 1) / (size() * 8));
    m_next.store(0);
    m_pending.store(m_workers.size());
    {
        std::lock_guard lock(m_mutex);
        // Bumped under the mutex so a worker that has just checked its wait predicate cannot miss
        // the notify that follows.
        m_generation.fetch_add(1, std::memory_order_release);
    }
    m_wake.notify_all();
    run_chunks();
    int spins = 0;
    while (m_pending.load(std::memory_order_acquire) != 0 && spins++ < kSpinRounds) _mm_pause();
    if (m_pending.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_pending.load() == 0; });
    }
}

}  // namespace ml::gguf
