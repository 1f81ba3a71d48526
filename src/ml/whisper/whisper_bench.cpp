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

constexpr size_t kHeaderBytes = 575451;  // magic, hyper-parameters, filters, vocabulary

struct Dims {
    int n_state, n_head, n_layer;
    TensorType matrices = TensorType::F16;
};

class Writer {
public:
    explicit Writer(std::vector<std::byte>& out) : m_out(out) {}
    void i32(int32_t v) { put(&v, 4); }
    void put(const void* p, size_t n) {
        const auto* b = static_cast<const std::byte*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    void tensor(const std::string& name, std::vector<int32_t> ne, TensorType type,
                std::mt19937& rng) {
        i32(static_cast<int32_t>(ne.size()));
        i32(static_cast<int32_t>(name.size()));
        i32(static_cast<int32_t>(type));
        int64_t n = 1;
        for (int32_t e : ne) {
            i32(e);
            n *= e;
        }
        put(name.data(), name.size());
        std::normal_distribution<float> normal(0.0f, 0.05f);
        std::vector<float> values(static_cast<size_t>(n));
        for (float& v : values) v = normal(rng);
        if (type == TensorType::Q5_0) return q5_0(values);
        for (float v : values) {
            if (type == TensorType::F16) {
                const uint16_t h = fp32_to_fp16(v);
                put(&h, 2);
            } else {
                put(&v, 4);
            }
        }
    }

private:
    // q5_0 blocks: scale from the value of largest magnitude, 5-bit codes around 16.
    void q5_0(const std::vector<float>& values) {
        for (size_t b = 0; b < values.size() / 32; ++b) {
            const float* x = values.data() + b * 32;
            float max = 0.0f;
            for (int j = 0; j < 32; ++j)
                if (std::abs(x[j]) > std::abs(max)) max = x[j];
            const float d = max / -16.0f;
            const float id = d != 0.0f ? 1.0f / d : 0.0f;
            uint8_t qs[16] = {};
            uint32_t qh = 0;
            for (int j = 0; j < 16; ++j) {
                const int lo = std::min(31, static_cast<int>(x[j] * id + 16.5f));
                const int hi = std::min(31, static_cast<int>(x[j + 16] * id + 16.5f));
                qs[j] = static_cast<uint8_t>((lo & 15) | (hi & 15) << 4);
                qh |= static_cast<uint32_t>(lo >> 4) << j | static_cast<uint32_t>(hi >> 4)
                                                                << (j + 16);
            }
            const uint16_t hd = fp32_to_fp16(d);
            put(&hd, 2);
            put(&qh, 4);
            put(qs, 16);
        }
    }

public:
private:
    std::vector<std::byte>& m_out;
};

std::unique_ptr<Context> make_model(const Dims& d) {
    auto dir = testing::fixture_dir();
    if (!dir) return nullptr;
    auto bytes = testing::read_bytes(*dir / "for-tests-ggml-tiny.bin");
    bytes.resize(kHeaderBytes);
    const int32_t hparams[11] = {51865,     1500,     d.n_state, d.n_head, d.n_layer, 448,
                                 d.n_state, d.n_head, d.n_layer, 80,       1};
    std::memcpy(bytes.data() + 4, hparams, sizeof hparams);
    Writer w(bytes);
    std::mt19937 rng(1);
    const int n = d.n_state;
    auto linear = [&](const std::string& name, int n_in, int n_out, bool bias) {
        w.tensor(name + ".weight", {n_in, n_out}, d.matrices, rng);
        if (bias) w.tensor(name + ".bias", {n_out}, TensorType::F32, rng);
    };
    auto norm = [&](const std::string& name) {
        w.tensor(name + ".weight", {n}, TensorType::F32, rng);
        w.tensor(name + ".bias", {n}, TensorType::F32, rng);
    };
    auto attention = [&](const std::string& p) {
        linear(p + ".query", n, n, true);
        linear(p + ".key", n, n, false);
        linear(p + ".value", n, n, true);
        linear(p + ".out", n, n, true);
    };
    w.tensor("encoder.positional_embedding", {n, 1500}, TensorType::F32, rng);
    w.tensor("encoder.conv1.weight", {3, 80, n}, TensorType::F16, rng);
    w.tensor("encoder.conv1.bias", {1, n}, TensorType::F32, rng);
    w.tensor("encoder.conv2.weight", {3, n, n}, TensorType::F16, rng);
    w.tensor("encoder.conv2.bias", {1, n}, TensorType::F32, rng);
    for (int l = 0; l < d.n_layer; ++l) {
        const std::string p = "encoder.blocks." + std::to_string(l) + ".";
        attention(p + "attn");
        norm(p + "attn_ln");
        linear(p + "mlp.0", n, 4 * n, true);
        linear(p + "mlp.2", 4 * n, n, true);
        norm(p + "mlp_ln");
    }
    norm("encoder.ln_post");
    w.tensor("decoder.positional_embedding", {n, 448}, TensorType::F32, rng);
    w.tensor("decoder.token_embedding.weight", {n, 51865}, d.matrices, rng);
    for (int l = 0; l < d.n_layer; ++l) {
        const std::string p = "decoder.blocks." + std::to_string(l) + ".";
        attention(p + "attn");
        norm(p + "attn_ln");
        attention(p + "cross_attn");
        norm(p + "cross_attn_ln");
        linear(p + "mlp.0", n, 4 * n, true);
        linear(p + "mlp.2", 4 * n, n, true);
        norm(p + "mlp_ln");
    }
    norm("decoder.ln");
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
