// One 30 ms frame through the Silero model, on one thread, counting heap allocations per frame.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/silero_model.h"
#include "ml/blas.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

void silero_frame(benchmark::State& state) {
    ml::use_single_threaded_blas();  // the target is one core
    const auto rate = static_cast<int64_t>(state.range(0));
    auto model = audio::SileroModel::create(audio::silero_model_bytes(), rate);
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    std::vector<float> frame(static_cast<std::size_t>(rate * 30 / 1000));
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    for (int i = 0; i < 10; ++i) (void)(*model)->forward(frame);  // warm-up: buffers reach size
    const long before = g_allocations.load();
    for (auto _ : state) {
        auto p = (*model)->forward(frame);
        benchmark::DoNotOptimize(p);
    }
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
}

BENCHMARK(silero_frame)->Arg(16000)->Arg(8000)->Unit(benchmark::kMicrosecond);

}  // namespace
