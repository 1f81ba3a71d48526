// Encoder, decoder step and whole-window speed on random-weight models of the real tiny and
// base sizes, built in memory from the fixture's header, filters and vocabulary. With
// MURNAVEL_WHISPER_BENCH_MODEL naming a model file, the same benchmarks also run on that file
// ("file" in their names), over the 16 kHz mono audio of MURNAVEL_WHISPER_BENCH_AUDIO when set:
// scripts/bench-reference runs another engine on the same files.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "audio/sound_file.h"
#include "ml/bench/read_bandwidth.h"
#include "ml/whisper/context.h"
#include "ml/whisper/detail/kernels.h"
#include "ml/whisper/detail/state_data.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/state.h"
#include "ml/whisper/test_fixtures.h"

namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_allocated_bytes{0};
}  // namespace

// Heap use is counted so that the figures show buffers built per call. Kept out of line, so
// that the compiler does not pair a visible operator new with the free() inside delete.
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

namespace ml::whisper {
namespace {

// Allocations and bytes per iteration since `allocations` and `bytes` were read.
void count_heap(benchmark::State& bench, long allocations, long bytes) {
    const double n = static_cast<double>(std::max<int64_t>(1, bench.iterations()));
    bench.counters["allocs"] = static_cast<double>(g_allocations.load() - allocations) / n;
    bench.counters["alloc_MB"] = static_cast<double>(g_allocated_bytes.load() - bytes) / 1e6 / n;
}

using Dims = testing::RandomDims;
const Dims kTiny{384, 6, 4};
const Dims kBase{512, 8, 6};
const Dims kTinyQ5{384, 6, 4, TensorType::Q5_0};
const Dims kTinyF32{384, 6, 4, TensorType::F32};
const Dims kBaseQ5{512, 8, 6, TensorType::Q5_0};
const Dims kFromFile{0, 0, 0};  // the model file of MURNAVEL_WHISPER_BENCH_MODEL

// The model, or nullptr with the benchmark skipped when the fixtures are missing.
std::unique_ptr<Context> make_model(benchmark::State& bench, const Dims& dims) {
    if (dims.n_state == 0) {
        const char* path = std::getenv("MURNAVEL_WHISPER_BENCH_MODEL");
        auto context = Context::from_file(path ? path : "");
        if (!context) bench.SkipWithError(context.error().c_str());
        return context ? std::move(*context) : nullptr;
    }
    auto dir = testing::fixture_dir();
    auto model = dir ? testing::random_model(*dir / "for-tests-ggml-tiny.bin", dims) : nullptr;
    if (!model) bench.SkipWithError("whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)");
    return model;
}

std::vector<float> speech_like(size_t n) {
    if (const char* path = std::getenv("MURNAVEL_WHISPER_BENCH_AUDIO"); path && *path) {
        auto samples = audio::read_samples(path, 16000);
        if (!samples) {
            std::fprintf(stderr, "%s\n", samples.error().c_str());
            std::exit(1);
        }
        samples->resize(n);
        return std::move(*samples);
    }
    std::vector<float> pcm(n);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < n; ++i)
        pcm[i] = 0.2f * std::sin(0.03f * static_cast<float>(i)) + noise(rng);
    return pcm;
}

int threads_of(const benchmark::State& bench) {
    return static_cast<int>(bench.range(0));
}

const char* kernels_label() {
    return detail::using_avx512() ? "avx512" : detail::using_avx2() ? "avx2" : "scalar";
}

// Bytes one decoder step must read: every decoder matrix except the cross-attention keys and
// values (used once per window), the vocabulary projection, and the window's cached
// cross-attention keys and values (f16).
double decoder_step_bytes(const Context& context) {
    const Weights& w = context.weights();
    const Hparams& h = context.hparams();
    double bytes = static_cast<double>(w.token_embedding->size_bytes);
    for (const DecoderLayer& layer : w.decoder)
        for (const Linear* l :
             {&layer.attn.query, &layer.attn.key, &layer.attn.value, &layer.attn.out,
              &layer.cross.query, &layer.cross.out, &layer.mlp_in, &layer.mlp_out})
            bytes += static_cast<double>(l->weight->size_bytes);
    bytes += 2.0 * h.n_text_layer * h.n_audio_ctx * h.n_text_state * sizeof(uint16_t);
    return bytes;
}

void BM_Encode30s(benchmark::State& bench, Dims dims) {
    auto context = make_model(bench, dims);
    if (!context) return;
    const int threads = threads_of(bench);
    auto state = std::move(*State::create(*context));
    state->compute_mel(speech_like(30 * 16000), threads);
    double seconds = 0.0;
    const long allocations = g_allocations.load(), bytes = g_allocated_bytes.load();
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        if (!state->encode(0, threads)) bench.SkipWithError("encode failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Processing time over audio time: below 1 keeps up with live audio.
    count_heap(bench, allocations, bytes);
    bench.counters["real_time_factor"] =
        seconds / (30.0 * static_cast<double>(std::max<int64_t>(1, bench.iterations())));
    bench.SetLabel(kernels_label());
}

// One decoder step of one sequence, as greedy decoding runs it; bound_ms is the step's bytes
// over the read bandwidth measured in the same run with as many threads.
void BM_DecodeStep(benchmark::State& bench, Dims dims) {
    auto context = make_model(bench, dims);
    if (!context) return;
    const int threads = threads_of(bench);
    auto state = std::move(*State::create(*context));
    state->compute_mel(speech_like(30 * 16000), threads);
    if (!state->encode(0, threads)) return bench.SkipWithError("encode failed");
    const std::vector<Token> prompt{50258, 50259, 50359, 50363};
    if (!state->decode(prompt, 0, threads)) return bench.SkipWithError("decode failed");
    int n_past = 4;
    const long allocations = g_allocations.load(), bytes = g_allocated_bytes.load();
    for (auto _ : bench) {
        const Token token = 440 + n_past;
        if (!state->decode(std::span<const Token>(&token, 1), n_past, threads))
            bench.SkipWithError("decode failed");
        n_past = n_past >= 200 ? 4 : n_past + 1;
    }
    count_heap(bench, allocations, bytes);
    const double step_bytes = decoder_step_bytes(*context);
    const double bandwidth = ml::bench::read_bandwidth(static_cast<size_t>(threads));
    bench.counters["step_MB"] = step_bytes / 1e6;
    bench.counters["bandwidth_GB/s"] = bandwidth / 1e9;
    bench.counters["bound_ms"] = step_bytes / bandwidth * 1e3;
    bench.SetLabel(kernels_label());
}

// One decoder step of a beam of five sequences, as the application's beam search runs it: five
// activation rows against each weight row.
void BM_DecodeStepBeams(benchmark::State& bench, Dims dims) {
    auto context = make_model(bench, dims);
    if (!context) return;
    const int threads = threads_of(bench);
    constexpr int kBeams = 5;
    detail::StateData data(*context);
    detail::ensure_pool(data, threads);
    const auto& model = context->model();
    data.mel = log_mel_spectrogram(speech_like(30 * 16000), model.mel_filters(),
                                   model.n_mel_filters(), *data.pool);
    if (!detail::encode(data, 0)) return bench.SkipWithError("encode failed");
    const int slots[kBeams] = {0, 1, 2, 3, 4};
    std::vector<int> tokens;
    for (int b = 0; b < kBeams; ++b) tokens.insert(tokens.end(), {50258, 50259, 50359, 50363});
    if (!detail::decode(data, slots, tokens, 4, 0, false))
        return bench.SkipWithError("decode failed");
    int n_past = 4;
    const long allocations = g_allocations.load(), bytes = g_allocated_bytes.load();
    for (auto _ : bench) {
        int step[kBeams];
        for (int b = 0; b < kBeams; ++b) step[b] = 440 + n_past + 7 * b;
        if (!detail::decode(data, slots, step, 1, n_past, false))
            bench.SkipWithError("decode failed");
        n_past = n_past >= 200 ? 4 : n_past + 1;
    }
    count_heap(bench, allocations, bytes);
    bench.SetLabel(kernels_label());
}

// A whole 30 s transcription: mel, encoder and decoding of one window. The random model
// seldom ends a window itself, so most runs decode up to the token limit.
void transcribe_30s(benchmark::State& bench, Dims dims, SamplingStrategy strategy) {
    auto context = make_model(bench, dims);
    if (!context) return;
    FullParams params;
    params.language = "en";
    params.strategy = strategy;
    params.beam_size = 5;
    params.temperature_inc = 0.0f;
    params.n_threads = threads_of(bench);
    const auto pcm = speech_like(30 * 16000);
    auto state = std::move(*State::create(*context));
    size_t tokens = 0;
    for (auto _ : bench) {
        if (!state->full(params, pcm)) return bench.SkipWithError("decode failed");
        tokens = 0;
        for (const auto& segment : state->segments()) tokens += segment.tokens.size();
    }
    bench.counters["tokens"] = static_cast<double>(tokens);
    bench.SetLabel(kernels_label());
}

// Greedy decoding.
void BM_Transcribe30s(benchmark::State& bench, Dims dims) {
    transcribe_30s(bench, dims, SamplingStrategy::Greedy);
}

// A beam of five: five rows a decoder step, and the per-beam work of choosing candidates.
void BM_Transcribe30sBeam(benchmark::State& bench, Dims dims) {
    transcribe_30s(bench, dims, SamplingStrategy::BeamSearch);
}

// One short transcription as the engine runs it: language detection on, a few tokens.
FullParams short_transcription() {
    FullParams p;
    p.language = "auto";
    p.no_timestamps = true;
    p.max_tokens = 8;
    p.temperature_inc = 0.0f;
    p.n_threads = 4;
    return p;
}

// A new decoding state for every transcription (thread pool, caches, buffers)...
void BM_TranscribeFreshState(benchmark::State& bench) {
    auto context = make_model(bench, kTiny);
    if (!context) return;
    const auto pcm = speech_like(5 * 16000);
    const long allocations = g_allocations.load(), bytes = g_allocated_bytes.load();
    for (auto _ : bench) {
        auto state = std::move(*State::create(*context));
        if (!state->full(short_transcription(), pcm)) bench.SkipWithError("decode failed");
    }
    count_heap(bench, allocations, bytes);
}

// ...against one state kept for the next.
void BM_TranscribeReusedState(benchmark::State& bench) {
    auto context = make_model(bench, kTiny);
    if (!context) return;
    const auto pcm = speech_like(5 * 16000);
    auto state = std::move(*State::create(*context));
    if (!state->full(short_transcription(), pcm)) return bench.SkipWithError("decode failed");
    const long allocations = g_allocations.load(), bytes = g_allocated_bytes.load();
    for (auto _ : bench)
        if (!state->full(short_transcription(), pcm)) bench.SkipWithError("decode failed");
    count_heap(bench, allocations, bytes);
}

// Tiny and base sizes, f16 and q5_0 matrices, at 1, 4 and 8 threads.
#define MURNAVEL_WHISPER_SIZES(bm, unit)                                                          \
    BENCHMARK_CAPTURE(bm, tiny, kTiny)->Arg(1)->Arg(4)->Arg(8)->Unit(unit)->UseRealTime();        \
    BENCHMARK_CAPTURE(bm, tiny_q5_0, kTinyQ5)->Arg(1)->Arg(4)->Arg(8)->Unit(unit)->UseRealTime(); \
    BENCHMARK_CAPTURE(bm, base, kBase)->Arg(1)->Arg(4)->Arg(8)->Unit(unit)->UseRealTime();        \
    BENCHMARK_CAPTURE(bm, base_q5_0, kBaseQ5)->Arg(1)->Arg(4)->Arg(8)->Unit(unit)->UseRealTime()

MURNAVEL_WHISPER_SIZES(BM_Encode30s, benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode30s, tiny_f32, kTinyF32)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
MURNAVEL_WHISPER_SIZES(BM_DecodeStep, benchmark::kMicrosecond);
MURNAVEL_WHISPER_SIZES(BM_DecodeStepBeams, benchmark::kMicrosecond);
MURNAVEL_WHISPER_SIZES(BM_Transcribe30s, benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transcribe30sBeam, tiny, kTiny)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same on the model file, when one is named.
[[maybe_unused]] const bool kFileBenchmarks = [] {
    if (!std::getenv("MURNAVEL_WHISPER_BENCH_MODEL")) return false;
    const auto add = [](const char* name, auto function, benchmark::TimeUnit unit) {
        benchmark::RegisterBenchmark(name, function, kFromFile)
            ->Arg(1)
            ->Arg(4)
            ->Arg(8)
            ->Unit(unit)
            ->UseRealTime();
    };
    add("BM_Encode30s/file", BM_Encode30s, benchmark::kMillisecond);
    add("BM_DecodeStep/file", BM_DecodeStep, benchmark::kMicrosecond);
    add("BM_Transcribe30s/file", BM_Transcribe30s, benchmark::kMillisecond);
    add("BM_Transcribe30sBeam/file", BM_Transcribe30sBeam, benchmark::kMillisecond);
    return true;
}();
BENCHMARK(BM_TranscribeFreshState)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TranscribeReusedState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ml::whisper
