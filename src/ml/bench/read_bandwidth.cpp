/*
 * Measures how fast this machine streams memory: a 1 GiB buffer is summed in equal slices by
 * `threads` threads, and the best of three timed rounds is kept. Results are cached per thread
 * count for the life of the process.
 */
#include "ml/bench/read_bandwidth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ml::bench {

double read_bandwidth(size_t threads) {
    // The lock is held for the whole measurement, so a concurrent caller waits for it and then
    // reads the cached figure.
    static std::mutex mutex;
    static std::map<size_t, double> measured;
    std::lock_guard lock(mutex);
    // A thread count of zero is measured as one.
    threads = std::max<size_t>(1, threads);
    if (auto it = measured.find(threads); it != measured.end()) return it->second;
    const size_t bytes = size_t{1} << 30;
    // 2^30 bytes = 2^27 uint64 words; the nonzero fill means each page is actually allocated and
    // read.
    std::vector<uint64_t> buffer(bytes / 8, 1);
    std::atomic<uint64_t> sink{0};
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                // With 3 threads, n = 44739242, so the last 2 words are never read.
                const size_t n = buffer.size() / threads;
                uint64_t sum = 0;
                for (size_t i = t * n; i < (t + 1) * n; ++i) sum += buffer[i];
                // The atomic sink makes the sums observable, so the reads cannot be optimized
                // away.
                sink += sum;
            });
        for (auto& worker : workers) worker.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Thread start and join fall inside the timed span.
        best = std::max(best, static_cast<double>(bytes) / seconds);
    }
    return measured[threads] = best;
}

}  // namespace ml::bench
