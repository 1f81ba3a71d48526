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
// part as thread 0. A loop is cut into chunks that whichever thread is free claims, and it ends
// when every chunk is done: a worker that is late (descheduled on a busy machine, or asleep)
// holds nobody up. Workers spin briefly between loops, since a forward pass or a decode step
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

    // Cuts [0, n) into `chunks` contiguous ranges of near-equal size (at most n, at least 1)
    // and calls fn(begin, end, thread) on each from whichever thread is free; `thread` <
    // size() is never in use by two calls at once, so it can index per-thread scratch.
    template <class Fn>
    void parallel_chunks(size_t n, size_t chunks, const Fn& fn) {
        run_chunks(n, chunks, false,
                   {&fn, [](const void* f, size_t begin, size_t end, size_t thread) {
                        (*static_cast<const Fn*>(f))(begin, end, thread);
                    }});
    }

    // Splits [0, n) into at most size() contiguous ranges, one per thread, and calls
    // fn(begin, end, thread) on each; `thread` < size() indexes per-thread scratch.
    template <class Fn>
    void parallel_split(size_t n, const Fn& fn) {
        run_chunks(n, size(), true,
                   {&fn, [](const void* f, size_t begin, size_t end, size_t thread) {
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
    void run_chunks(size_t n, size_t chunks, bool one_per_thread, Body body);
    // Claims and runs chunks of loop `generation` until none is left; with `one_per_thread`
    // the thread stops after its first.
    void work(uint32_t generation, size_t thread);
    void worker_loop(size_t index);

    std::vector<std::thread> m_workers;
    // The claim word: generation (high 32 bits), chunk count and next chunk (16 bits each).
    // A claim is a compare-and-swap on it, so a thread never takes a chunk of another loop.
    std::atomic<uint64_t> m_ticket{0};
    std::atomic<size_t> m_remaining{0};  // chunks of the current loop not yet finished
    std::atomic<bool> m_stop{false};
    // The current loop; written by the caller before m_ticket moves, read only by a thread
    // holding a claimed chunk (the loop cannot end before that chunk does).
    Body m_body{};
    size_t m_n = 0;
    size_t m_chunks = 0;
    bool m_one_per_thread = false;

    std::mutex m_mutex;  // guards sleeping and waking
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_caller_waiting{false};
};

}  // namespace ml
