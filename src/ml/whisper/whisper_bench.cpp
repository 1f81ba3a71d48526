// Encoder and per-token decoder speed on random-weight models of the real tiny and base
// sizes, built in memory from the fixture's header, filters and vocabulary.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "ml/whisper/context.h"
#include "ml/whisper/detail/kernels.h"
#include "ml/whisper/state.h"
#include "ml/whisper/test_fixtures.h"

namespace ml::whisper {
namespace {

using Dims = testing::RandomModelDims;

std::unique_ptr<Context> make_model(const Dims& d) {
    auto bytes = testing::random_model_bytes(d);
    if (bytes.empty()) return nullptr;
    auto model = ModelFile::parse(std::move(bytes));
    if (!model) return nullptr;
    auto context = Context::from_model(std::move(*model));
    return context ? std::move(*context) : nullptr;
}

const Dims kTiny{384, 6, 4};
const Dims kBase{512, 8, 6};
const Dims kTinyQ5{384, 6, 4, TensorType::Q5_0};
const Dims kBaseQ5{512, 8, 6, TensorType::Q5_0};

std::vector<float> speech_like(size_t n) {
    std::vector<float> pcm(n);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < n; ++i)
        pcm[i] = 0.2f * std::sin(0.03f * static_cast<float>(i)) + noise(rng);
    return pcm;
}

void BM_Encode30s(benchmark::State& bench, Dims dims) {
    auto context = make_model(dims);
    if (!context) {
        bench.SkipWithError("whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)");
        return;
    }
    auto state = std::move(*State::create(*context));
    state->compute_mel(speech_like(30 * 16000), 4);
    double seconds = 0.0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        if (!state->encode(0, 4)) bench.SkipWithError("encode failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Processing time over audio time: below 1 keeps up with live audio.
    bench.counters["real_time_factor"] =
        seconds / (30.0 * static_cast<double>(std::max<int64_t>(1, bench.iterations())));
    bench.SetLabel(detail::using_avx2() ? "avx2" : "scalar");
}

void BM_DecodeToken(benchmark::State& bench, Dims dims) {
    auto context = make_model(dims);
    if (!context) {
        bench.SkipWithError("whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)");
        return;
    }
    auto state = std::move(*State::create(*context));
    state->compute_mel(speech_like(30 * 16000), 4);
    if (!state->encode(0, 4)) return bench.SkipWithError("encode failed");
    const std::vector<Token> prompt{50258, 50259, 50359, 50363};
    if (!state->decode(prompt, 0, 4)) return bench.SkipWithError("decode failed");
    int n_past = 4;
    for (auto _ : bench) {
        const Token token = 440 + n_past;
        if (!state->decode(std::span<const Token>(&token, 1), n_past, 4))
            bench.SkipWithError("decode failed");
        n_past = n_past >= 200 ? 4 : n_past + 1;
    }
    bench.SetLabel(detail::using_avx2() ? "avx2" : "scalar");
}

BENCHMARK_CAPTURE(BM_Encode30s, tiny, kTiny)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode30s, base, kBase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Encode30s, tiny_q5_0, kTinyQ5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeToken, tiny, kTiny)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeToken, base, kBase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeToken, tiny_q5_0, kTinyQ5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecodeToken, base_q5_0, kBaseQ5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ml::whisper
