// gguf-random-model <out file>: writes a model with the dimensions of Qwen2.5-3B (the qwen2
// architecture, 36 blocks, a tied embedding of 151,936 tokens) and random f16 weights, for
// benchmarks that quantise it and run other engines on the same file. The vocabulary is
// placeholder pieces; the weights are uniform in ±0.03. Exit status 1 on errors.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "ml/gguf/gguf_writer.h"
#include "ml/half.h"

namespace {

constexpr uint32_t kEmbd = 2048, kLayers = 36, kFf = 11008, kHeads = 16, kHeadsKv = 2,
                   kHeadDim = 128, kVocab = 151936;

// A cheap seeded generator: gigabytes of weights are made in seconds.
struct XorShift {
    uint64_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    }
};

// The f16 halves of one table of random values, repeated over the tensor with a varying start:
// converting each value anew would take longer than the quantisation that follows.
const std::vector<uint16_t>& random_halves() {
    static const std::vector<uint16_t> halves = [] {
        std::vector<uint16_t> out(1 << 20);
        XorShift rng{0x9e3779b97f4a7c15ull};
        for (auto& h : out)
            h = ml::fp32_to_fp16((static_cast<float>(rng.next()) / 4294967296.0f - 0.5f) * 0.06f);
        return out;
    }();
    return halves;
}

void add_matrix(ml::gguf::GgufWriter& w, const std::string& name, uint32_t cols, uint32_t rows,
                uint64_t seed) {
    const size_t bytes = size_t{cols} * rows * sizeof(uint16_t);
    w.add_tensor(name, ml::gguf::TensorType::F16, {cols, rows}, bytes,
                 [seed](std::span<uint8_t> out) {
                     const auto& halves = random_halves();
                     XorShift rng{seed * 0x2545f4914f6cdd1dull + 1};
                     auto* h = reinterpret_cast<uint16_t*>(out.data());
                     const size_t n = out.size() / sizeof(uint16_t), chunk = 4096;
                     for (size_t at = 0; at < n; at += chunk) {
                         const size_t from = rng.next() % (halves.size() - chunk);
                         for (size_t i = 0; i < chunk && at + i < n; ++i)
                             h[at + i] = halves[from + i];
                     }
                 });
}

std::vector<uint8_t> floats(size_t n, float value) {
    std::vector<uint8_t> out(n * sizeof(float));
    for (size_t i = 0; i < n; ++i) std::memcpy(&out[i * sizeof(float)], &value, sizeof(float));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using ml::gguf::TensorType;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out file>\n", argv[0]);
        return 1;
    }
    ml::gguf::GgufWriter w;
    w.add_string("general.architecture", "qwen2");
    w.add_string("general.name", "random qwen2.5-3b dimensions");
    w.add_uint32("general.file_type", 1);  // mostly f16
    w.add_uint32("qwen2.context_length", 32768);
    w.add_uint32("qwen2.embedding_length", kEmbd);
    w.add_uint32("qwen2.block_count", kLayers);
    w.add_uint32("qwen2.feed_forward_length", kFf);
    w.add_uint32("qwen2.attention.head_count", kHeads);
    w.add_uint32("qwen2.attention.head_count_kv", kHeadsKv);
    w.add_float32("qwen2.rope.freq_base", 1000000.0f);
    w.add_float32("qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
    w.add_string("tokenizer.ggml.model", "llama");
    std::vector<std::string> tokens(kVocab);
    for (size_t i = 0; i < kVocab; ++i) tokens[i] = "t" + std::to_string(i);
    w.add_string_array("tokenizer.ggml.tokens", tokens);
    uint64_t seed = 1;
    add_matrix(w, "token_embd.weight", kEmbd, kVocab, seed++);
    w.add_tensor("output_norm.weight", TensorType::F32, {kEmbd}, floats(kEmbd, 1.0f));
    const uint32_t kv = kHeadsKv * kHeadDim;
    for (uint32_t l = 0; l < kLayers; ++l) {
        const std::string p = "blk." + std::to_string(l) + ".";
        w.add_tensor(p + "attn_norm.weight", TensorType::F32, {kEmbd}, floats(kEmbd, 1.0f));
        w.add_tensor(p + "ffn_norm.weight", TensorType::F32, {kEmbd}, floats(kEmbd, 1.0f));
        add_matrix(w, p + "attn_q.weight", kEmbd, kEmbd, seed++);
        add_matrix(w, p + "attn_k.weight", kEmbd, kv, seed++);
        add_matrix(w, p + "attn_v.weight", kEmbd, kv, seed++);
        add_matrix(w, p + "attn_output.weight", kEmbd, kEmbd, seed++);
        add_matrix(w, p + "ffn_gate.weight", kEmbd, kFf, seed++);
        add_matrix(w, p + "ffn_up.weight", kEmbd, kFf, seed++);
        add_matrix(w, p + "ffn_down.weight", kFf, kEmbd, seed++);
        w.add_tensor(p + "attn_q.bias", TensorType::F32, {kEmbd}, floats(kEmbd, 0.01f));
        w.add_tensor(p + "attn_k.bias", TensorType::F32, {kv}, floats(kv, 0.01f));
        w.add_tensor(p + "attn_v.bias", TensorType::F32, {kv}, floats(kv, 0.01f));
    }
    const std::string part = std::string(argv[1]) + ".part";
    if (auto written = w.write(part); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    if (std::rename(part.c_str(), argv[1]) != 0) {
        std::perror("rename");
        return 1;
    }
    return 0;
}
