// Parakeet speed on a random-weight int8 model of the published 0.6B shape, built by the
// fixture script at set-up (it takes a while and about 2 GB of memory): a 10 s chunk on four
// threads (target real-time factor 0.3 or less), one decoder step (target 1 ms), the integer
// product's throughput, and the process's peak resident memory (target 1.5 GB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "ml/bench/read_bandwidth.h"
#include "ml/onnx/ops/int_gemm.h"
#include "ml/thread_pool.h"
#include "parakeet_engine/decoding.h"
#include "parakeet_engine/model.h"
#include "testing/python_fixture.h"
#include "testing/test_paths.h"

namespace parakeet_engine {
namespace {

struct Fixture {
    testing_support::TempDir dir;
    std::unique_ptr<ParakeetModel> model;
    std::string error;

    Fixture() {
        // A folder already made by the script (MURNAVEL_PARAKEET_BENCH_MODEL) saves minutes
        // when comparing runs.
        std::filesystem::path folder = dir.path() / "model";
        if (const char* made = std::getenv("MURNAVEL_PARAKEET_BENCH_MODEL"); made && *made) {
            folder = made;
        } else if (!testing_support::run_fixture_script(
                       "tests/fixtures/parakeet/make_model.py",
                       testing_support::shell_quote(dir.path()) + " --shape=full --int8-only")) {
            error = "make_model.py failed (python3 with onnx and numpy, and memory, are needed)";
            return;
        }
        auto opened = ParakeetModel::open(folder, true, 4);
        if (!opened) {
            error = opened.error().text();
            return;
        }
        model = std::move(*opened);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double peak_resident_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Transcribe10s(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.model) return state.SkipWithError(f.error.c_str());
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> samples(160'000);
    for (float& s : samples) s = noise(random);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = transcribe_samples(*f.model, samples);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) return state.SkipWithError(result.error().text().c_str());
        benchmark::DoNotOptimize(result->text);
    }
    // Seconds of work per second of audio.
    state.counters["rtf"] = seconds / (10.0 * static_cast<double>(state.iterations()));
    state.counters["peak_rss_mb"] = peak_resident_mb();
}
BENCHMARK(BM_Transcribe10s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DecoderStep(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.model) return state.SkipWithError(f.error.c_str());
    auto initial = f.model->create_decoder_state();
    if (!initial) return state.SkipWithError("no decoder state");
    DecoderState decoder_state = std::move(*initial);
    std::vector<float> frame(1024, 0.1f);
    // As while the decoder emits on one frame: each step takes the last one's state and a new
    // token, so only the frame's projection repeats.
    std::vector<int32_t> emitted{5};
    for (auto _ : state) {
        auto step = f.model->decode_step(emitted, decoder_state, frame);
        if (!step) return state.SkipWithError("decoder step failed");
        decoder_state = std::move(step->state);
        emitted.back() = (emitted.back() + 37) % 8192;
        benchmark::DoNotOptimize(step);
    }
    state.counters["peak_rss_mb"] = peak_resident_mb();
}
BENCHMARK(BM_DecoderStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One feed-forward product of a 10 s chunk: 125 frames × 1024 → 4096 (and its second half,
// 4096 → 1024), with weights held as int16 or, as the model's are, as int8.
void BM_IntGemm(benchmark::State& state) {
    const bool narrow = state.range(1) != 0, wide_k = state.range(2) != 0;
    const int64_t m = 125, n = wide_k ? 1024 : 4096, k = wide_k ? 4096 : 1024,
                  kp = ml::onnx::ops::int_gemm_padded(k);
    std::vector<int16_t> a(static_cast<std::size_t>(m * kp), 3),
        b(narrow ? 0 : static_cast<std::size_t>(n * kp), -2);
    std::vector<int8_t> b8(narrow ? static_cast<std::size_t>(n * kp) : 0, -2);
    std::vector<int32_t> c(static_cast<std::size_t>(m * n));
    ml::ThreadPool pool(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (narrow)
            ml::onnx::ops::int_gemm(m, n, kp, a.data(), b8.data(), c.data(), n, &pool);
        else
            ml::onnx::ops::int_gemm(m, n, kp, a.data(), b.data(), c.data(), n, &pool);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["gops"] = benchmark::Counter(
        static_cast<double>(2 * m * n * k) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
    state.SetLabel(ml::onnx::ops::int_gemm_best().name);
}
BENCHMARK(BM_IntGemm)
    ->ArgNames({"threads", "int8", "k4096"})
    ->ArgsProduct({{1, 4}, {0, 1}, {0, 1}})
    ->UseRealTime();

// The first subsampling layer's product: 32,064 positions × 9 taps (padded to 32) → 256
// filters, where summing up each tile's lanes costs about as much as its multiply-adds.
void BM_IntGemmFewTaps(benchmark::State& state) {
    const int64_t m = 32064, n = 256, k = 9, kp = ml::onnx::ops::int_gemm_padded(k);
    std::vector<int16_t> a(static_cast<std::size_t>(m * kp), 3);
    std::vector<int8_t> b(static_cast<std::size_t>(n * kp), -2);
    std::vector<int32_t> c(static_cast<std::size_t>(m * n));
    ml::ThreadPool pool(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ml::onnx::ops::int_gemm(m, n, kp, a.data(), b.data(), c.data(), n, &pool);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["padded_gops"] = benchmark::Counter(
        static_cast<double>(2 * m * n * kp) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntGemmFewTaps)->ArgName("threads")->Arg(1)->Arg(4)->UseRealTime();

// One row, as in a decoder step: the joint's output layer (640 → 8,198, int8 weights), whose
// 5 MB of weights stay in the last-level cache between steps.
void BM_IntGemmRow(benchmark::State& state) {
    const int64_t n = 8198, k = 640, kp = ml::onnx::ops::int_gemm_padded(k);
    std::vector<int16_t> a(static_cast<std::size_t>(kp), 3);
    std::vector<int8_t> b(static_cast<std::size_t>(n * kp), -2);
    std::vector<int32_t> c(static_cast<std::size_t>(n));
    ml::ThreadPool pool(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ml::onnx::ops::int_gemm(1, n, kp, a.data(), b.data(), c.data(), n, &pool);
        benchmark::DoNotOptimize(c.data());
    }
    state.counters["weights_gb_per_s"] = benchmark::Counter(
        static_cast<double>(n * kp) * static_cast<double>(state.iterations()) / 1e9,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntGemmRow)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// What the machine streams from memory now on the model's four threads, to set beside the
// decoder step, which reads its weights (about 13 MB) once. Registered last: its 1 GiB buffer
// would raise the peak resident figures of the benchmarks after it.
void BM_ReadBandwidth(benchmark::State& state) {
    double bandwidth = 0;
    for (auto _ : state) bandwidth = ml::bench::read_bandwidth(4);
    state.counters["bandwidth_GB/s"] = bandwidth / 1e9;
}
BENCHMARK(BM_ReadBandwidth)->Iterations(1);

}  // namespace
}  // namespace parakeet_engine
