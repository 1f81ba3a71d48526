#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ml::gguf {

// A fixed set of worker threads for data-parallel loops; the calling thread takes part.
// Workers spin briefly between loops, since a forward pass runs hundreds of short ones.
// Lifetime: workers stop in the destructor.
// Thread-safety: one caller at a time (parallel_for is not reentrant).
class ThreadPool {
public:
    // `n_threads` counts the caller; 0 or 1 runs everything on the caller.
    explicit ThreadPool(size_t n_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t size() const { return m_workers.size() + 1; }
    // Calls fn(begin, end) over disjoint ranges covering [0, n), then returns.
    // `grain` is the smallest range worth handing out.
    void parallel_for(size_t n, const std::function<void(size_t, size_t)>& fn, size_t grain = 1);

private:
    void worker_loop();
    void run_chunks();

    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    // Guarded by m_mutex for sleeping; read by spinning workers.
    std::atomic<uint64_t> m_generation{0};
    std::atomic<size_t> m_pending{0};
    std::atomic<bool> m_stop{false};
    // The current loop; written by the caller before m_generation moves.
    const std::function<void(size_t, size_t)>* m_fn = nullptr;
    size_t m_n = 0;
    size_t m_chunk = 1;
    std::atomic<size_t> m_next{0};
};

}  // namespace ml::gguf
