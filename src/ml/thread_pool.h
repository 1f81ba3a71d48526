#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    template <class Fn>
    void parallel_for(size_t n, const Fn& fn, size_t grain = 1) {
        run_ranges(n,
                   {&fn, [](const void* f, size_t begin, size_t end,
                            size_t) { (*static_cast<const Fn*>(f))(begin, end); }},
                   grain);
    }

    // Splits [0, n) into at most size() contiguous ranges, range i going to thread i, and calls
    // fn(begin, end, thread) on each; `thread` < size() indexes per-thread scratch.
    template <class Fn>
    void parallel_split(size_t n, const Fn& fn) {
        run_split(n, {&fn, [](const void* f, size_t begin, size_t end, size_t thread) {
                          (*static_cast<const Fn*>(f))(begin, end, thread);
                      }});
    }

private:
    // A loop body called through a plain pointer: posting a loop allocates nothing.
    struct Body {
        const void* fn;
        void (*call)(const void* fn, size_t begin, size_t end, size_t thread);
        void operator()(size_t begin, size_t end, size_t thread) const {
            call(fn, begin, end, thread);
        }
    };
    void run_ranges(size_t n, Body body, size_t grain);
    void run_split(size_t n, Body body);
    // Runs job(thread) once on every thread, the caller included; `job` is called through a
    // plain pointer so that posting a loop allocates nothing.
    template <class Job>
    void run_on_all(Job& job);
    void worker_loop(size_t index);

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;  // guards sleeping and waking
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<size_t> m_pending{0};
    std::atomic<bool> m_stop{false};
    // The current job; written by the caller before m_generation moves.
    void (*m_job)(void* context, size_t thread) = nullptr;
    void* m_job_context = nullptr;
};

}  // namespace ml
