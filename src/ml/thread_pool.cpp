/*
 * Runs a loop body over [0, n), split into chunks, on the calling thread and its workers. One
 * atomic 64-bit ticket describes the job: the generation sits in the top 32 bits, the chunk count
 * in bits 16–31 and the next chunk to claim in the low 16 bits. Workers spin, then sleep, until
 * the generation changes, and claim chunks by compare-exchange. The caller stores the job's fields
 * before publishing the ticket, works on chunks itself, then waits until every chunk has been
 * counted done.
 */
#include "ml/thread_pool.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ml {
namespace {

// About 100 µs: long enough to catch the next loop of a forward pass, short enough not to
// starve other processes on a busy machine.
constexpr int kSpinRounds = 2000;
// The chunk count and the next index each occupy a 16-bit field of the ticket, which caps a loop
// at 65535 chunks.
constexpr size_t kMaxChunks = 0xffff;

inline void pause() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

constexpr uint32_t generation_of(uint64_t ticket) {
    return static_cast<uint32_t>(ticket >> 32);
}
constexpr size_t chunks_of(uint64_t ticket) {
    return static_cast<size_t>((ticket >> 16) & 0xffff);
}
constexpr size_t next_of(uint64_t ticket) {
    return static_cast<size_t>(ticket & 0xffff);
}

}  // namespace

ThreadPool::ThreadPool(size_t n_threads) {
    for (size_t i = 1; i < n_threads; ++i) m_workers.emplace_back([this, i] { worker_loop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Bumping the generation releases workers from both their spin and their wait predicate,
        // after which they see m_stop.
        m_ticket.fetch_add(uint64_t{1} << 32);
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

void ThreadPool::work(uint32_t generation, size_t thread) {
    uint64_t ticket = m_ticket.load(std::memory_order_acquire);
    while (true) {
        if (generation_of(ticket) != generation) return;
        const size_t i = next_of(ticket);
        if (i >= chunks_of(ticket)) return;
        // Claims chunk i by advancing the next index. On failure, ticket holds the fresh value and
        // the checks run again.
        if (!m_ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
            continue;
        // Chunk i is ours, so the loop's fields stay as they are until it is done.
        const size_t begin = m_n * i / m_chunks, end = m_n * (i + 1) / m_chunks;
        // Read before the count drops: once the last chunk is counted, the caller may start a new
        // loop and rewrite these fields.
        const bool once = m_one_per_thread;
        // The bounds spread the remainder: n = 10 in 4 chunks gives [0,2), [2,5), [5,7) and
        // [7,10).
        if (begin < end) m_body(begin, end, thread);
        // Only whoever finishes the last chunk notifies, and only when the caller is about to
        // sleep or asleep. Taking the mutex keeps the notify from falling between the caller's
        // predicate check and its wait.
        if (m_remaining.fetch_sub(1) == 1 && m_caller_waiting.load()) {
            std::lock_guard lock(m_mutex);
            m_done.notify_one();
        }
        if (once) return;
        ticket = m_ticket.load(std::memory_order_acquire);
    }
}

void ThreadPool::worker_loop(size_t index) {
    uint32_t seen = 0;
    while (true) {
        int spins = 0;
        uint64_t ticket;
        while (generation_of(ticket = m_ticket.load(std::memory_order_acquire)) == seen &&
               spins++ < kSpinRounds)
            pause();
        if (generation_of(ticket) == seen) {
            std::unique_lock lock(m_mutex);
            m_sleepers.fetch_add(1);
            // Sleepers are counted so run_chunks can skip the lock and the notify while every
            // worker is still spinning.
            m_wake.wait(lock, [&] { return generation_of(m_ticket.load()) != seen; });
            m_sleepers.fetch_sub(1);
            ticket = m_ticket.load(std::memory_order_acquire);
        }
        if (m_stop) return;
        // Remembering the generation keeps the worker from rejoining the loop it just left.
        seen = generation_of(ticket);
        work(seen, index);
    }
}

void ThreadPool::run_chunks(size_t n, size_t chunks, bool one_per_thread, Body body) {
    if (n == 0) return;
    // E.g. n = 3 with 8 chunks requested gives 3 chunks, and 0 chunks becomes 1.
    chunks = std::clamp<size_t>(chunks, 1, std::min(n, kMaxChunks));
    if (m_workers.empty() || chunks == 1) {
        body(0, n, 0);
        return;
    }
    m_body = body;
    m_n = n;
    m_chunks = chunks;
    m_one_per_thread = one_per_thread;
    m_remaining.store(chunks, std::memory_order_relaxed);
    const uint32_t generation = generation_of(m_ticket.load(std::memory_order_relaxed)) + 1;
    m_ticket.store((uint64_t{generation} << 32) | (uint64_t{chunks} << 16));
    if (m_sleepers.load() > 0) {
        { std::lock_guard lock(m_mutex); }
        m_wake.notify_all();
    }
    work(generation, 0);
    int spins = 0;
    while (m_remaining.load(std::memory_order_acquire) != 0 && spins++ < kSpinRounds) pause();
    if (m_remaining.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(m_mutex);
        m_caller_waiting.store(true);
        m_done.wait(lock, [&] { return m_remaining.load() == 0; });
        m_caller_waiting.store(false);
    }
}

void ThreadPool::run_ranges(size_t n, Body body, size_t grain) {
    if (n == 0) return;
    grain = std::max<size_t>(grain, 1);
    if (m_workers.empty() || n <= grain) {
        body(0, n, 0);
        return;
    }
    // Several chunks per thread even out uneven progress; each holds at least `grain` items.
    const size_t chunk = std::max(grain, (n + size() * 8 - 1) / (size() * 8));
    run_chunks(n, n / chunk, false, body);
}

}  // namespace ml
