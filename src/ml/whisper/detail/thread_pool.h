#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ml::whisper::detail {

// A fixed set of worker threads that run one parallel loop at a time; the calling thread
// takes a share itself. Workers spin briefly between loops (a decode step runs dozens of
// short loops back to back), then sleep. Lifetime: owned by one decoding state, joined on
// destruction. Thread-safety: one caller at a time.
class ThreadPool {
public:
    explicit ThreadPool(int n_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return m_n_threads; }

    // Splits [0, n) into at most size() contiguous ranges and runs fn(begin, end, thread)
    // on them in parallel; returns when all are done. `cost` (work per item, any unit)
    // below about 50,000 in total runs on the calling thread alone.
    void parallel_for(int64_t n, const std::function<void(int64_t, int64_t, int)>& fn,
                      int64_t cost = 1 << 20);

private:
    void worker(int index);

    const int m_n_threads;
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;  // guards the sleeping hand-over and m_stop
    std::condition_variable m_start;
    const std::function<void(int64_t, int64_t, int)>* m_fn = nullptr;
    int64_t m_n = 0;
    std::atomic<uint64_t> m_generation{0};
    std::atomic<int> m_pending{0};
    bool m_stop = false;
};

}  // namespace ml::whisper::detail
