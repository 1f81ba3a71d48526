#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ml {

// A fixed set of worker threads for the engines' data-parallel loops; the calling thread takes
// part as thread 0. Workers spin briefly between loops, since a forward pass or a decode step
// runs many short ones back to back, then sleep.
// Lifetime: workers stop in the destructor.
// Thread-safety: one caller at a time (the loops are not reentrant).
//
//   ml::ThreadPool pool(4);
//   pool.parallel_for(rows, [&](size_t begin, size_t end) { ... }, 16);
class ThreadPool {
public:
    // `n_threads` counts the caller; 0 or 1 runs everything on the caller.
    explicit ThreadPool(size_t n_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t size() const { return m_workers.size() + 1; }

    // Calls fn(begin, end) over disjoint ranges covering [0, n), handed out in chunks of at
    // least `grain` items to whichever thread is free; returns when all are done.
    void parallel_for(size_t n, const std::function<void(size_t, size_t)>& fn, size_t grain = 1);

    // Splits [0, n) into at most size() contiguous ranges, range i going to thread i, and calls
    // fn(begin, end, thread) on each; `thread` < size() indexes per-thread scratch.
    void parallel_split(size_t n, const std::function<void(size_t, size_t, size_t)>& fn);

private:
    // Runs job(thread) once on every thread, the caller included.
    void run_on_all(const std::function<void(size_t)>& job);
    void worker_loop(size_t index);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;  // guards sleeping and waking
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<size_t> m_pending{0};
    std::atomic<bool> m_stop{false};
    // The current job; written by the caller before m_generation moves.
    const std::function<void(size_t)>* m_job = nullptr;
};

}  // namespace ml
