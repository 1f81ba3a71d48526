#include "ml/whisper/test_fixtures.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "ml/whisper/context.h"
#include "testing/test_paths.h"

namespace ml::whisper::testing {
namespace {

// Appends ggml tensors with random values.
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

private:
    std::vector<std::byte>& m_out;
};

}  // namespace

std::optional<std::filesystem::path> fixture_dir() {
    auto dir = testing_support::fixtures_dir() / "whisper";
    if (!std::filesystem::exists(dir / "micro-f16.bin")) return std::nullopt;
    return dir;
}

std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

std::vector<float> read_f32(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<std::byte> random_model_bytes(const std::filesystem::path& header_file,
                                          const RandomDims& d, uint32_t seed) {
    auto bytes = read_bytes(header_file);
    if (bytes.size() < 48) return {};
    int32_t n_vocab;
    std::memcpy(&n_vocab, bytes.data() + 4, 4);
    const int32_t hparams[11] = {n_vocab,   1500,     d.n_state, d.n_head, d.n_layer, 448,
                                 d.n_state, d.n_head, d.n_layer, 80,       1};
    std::memcpy(bytes.data() + 4, hparams, sizeof hparams);
    Writer w(bytes);
    std::mt19937 rng(seed);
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
    w.tensor("decoder.token_embedding.weight", {n, n_vocab}, d.matrices, rng);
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
    return bytes;
}

std::vector<std::byte> random_model_bytes(const RandomDims& dims, uint32_t seed) {
    auto dir = fixture_dir();
    if (!dir) return {};
    return random_model_bytes(*dir / "for-tests-ggml-tiny.bin", dims, seed);
}

std::unique_ptr<Context> random_model(const std::filesystem::path& header_file,
                                      const RandomDims& dims) {
    auto bytes = random_model_bytes(header_file, dims);
    if (bytes.empty()) return nullptr;
    auto model = ModelFile::parse(std::move(bytes));
    if (!model) return nullptr;
    auto context = Context::from_model(std::move(*model));
    return context ? std::move(*context) : nullptr;
}

}  // namespace ml::whisper::testing
