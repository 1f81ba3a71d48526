// One 30 ms frame through the Silero model, on one thread, counting heap allocations per frame;
// and the segmenter over a minute of scripted speech, counting the bytes it allocates.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/scripted_model.h"
#include "audio/silero_model.h"
#include "audio/vad.h"
#include "ml/blas.h"

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_allocated_bytes{0};

}  // namespace

// Kept out of line, so that the compiler does not pair a visible operator new with the free()
// inside delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocated_bytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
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

// 60 s at 16 kHz of 3 s speech and 1 s silence, fed in 100 ms blocks; the model is scripted so
// only the segmenter's own work is measured.
void segmenter_minute(benchmark::State& state) {
    constexpr size_t kFrames = 60 * 1000 / 30;
    std::vector<float> script;
    for (size_t i = 0; i < kFrames; ++i) script.push_back(i % 133 < 100 ? 0.9f : 0.05f);
    std::vector<float> audio(60 * 16000);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    long bytes = 0;
    for (auto _ : state) {
        auto vad = audio::ContinuousVadProcessor::create_with_model(
            std::make_unique<audio::testing_support::ScriptedModel>(script, 0.05f),
            {.input_sample_rate = 16000});
        if (!vad) return state.SkipWithError(vad.error().c_str());
        const long before = g_allocated_bytes.load();
        size_t segments = 0;
        for (size_t at = 0; at < audio.size(); at += 1600) {
            auto done = (*vad)->process_audio(std::span(audio).subspan(at, 1600));
            if (!done) return state.SkipWithError(done.error().c_str());
            segments += done->size();
        }
        bytes += g_allocated_bytes.load() - before;
        benchmark::DoNotOptimize(segments);
    }
    state.counters["MB_allocated_per_minute"] = benchmark::Counter(
        static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations()));
}

BENCHMARK(segmenter_minute)->Unit(benchmark::kMillisecond);

}  // namespace
