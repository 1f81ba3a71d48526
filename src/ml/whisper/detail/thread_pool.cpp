#include "ml/whisper/detail/thread_pool.h"

#include <algorithm>

namespace ml::whisper::detail {
namespace {

std::pair<int64_t, int64_t> share(int64_t n, int parts, int index) {
    const int64_t chunk = (n + parts - 1) / parts;
    const int64_t begin = std::min(n, chunk * index);
    return {begin, std::min(n, begin + chunk)};
}

}  // namespace

ThreadPool::ThreadPool(int n_threads) : m_n_threads(std::max(1, n_threads)) {
    for (int i = 1; i < m_n_threads; ++i) m_workers.emplace_back([this, i] { worker(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_start.notify_all();
    for (auto& thread : m_workers) thread.join();
}

void ThreadPool::parallel_for(int64_t n, const std::function<void(int64_t, int64_t, int)>& fn) {
    if (n <= 0) return;
    if (m_n_threads == 1 || n == 1) {
        fn(0, n, 0);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_fn = &fn;
        m_n = n;
        m_pending = m_n_threads - 1;
        ++m_generation;
    }
    m_start.notify_all();
    auto [begin, end] = share(n, m_n_threads, 0);
    if (begin < end) fn(begin, end, 0);
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    m_fn = nullptr;
}

void ThreadPool::worker(int index) {
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(int64_t, int64_t, int)>* fn;
        int64_t n;
        {
            std::unique_lock lock(m_mutex);
            m_start.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
            fn = m_fn;
            n = m_n;
        }
        auto [begin, end] = share(n, m_n_threads, index);
        if (begin < end) (*fn)(begin, end, index);
        std::lock_guard lock(m_mutex);
        if (--m_pending == 0) m_done.notify_one();
    }
}

}  // namespace ml::whisper::detail
