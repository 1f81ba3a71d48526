// gguf-random-model <out file>: writes a model with the dimensions of Qwen2.5-3B (the qwen2
// architecture, 36 blocks, a tied embedding of 151,936 tokens) and random f16 weights, for
// benchmarks that quantise it and run other engines on the same file. The vocabulary is
// placeholder pieces; the weights are uniform in ±0.03. Exit status 1 on errors.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "ml/bench/qwen_model.h"
#include "ml/gguf/gguf_writer.h"
#include "ml/half.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out file>\n", argv[0]);
        return 1;
    }
    ml::gguf::GgufWriter w;
    ml::bench::add_qwen_header(w, 32768);
    w.add_string("general.name", "random qwen2.5-3b dimensions");
    w.add_uint32("general.file_type", 1);  // mostly f16
    ml::bench::add_placeholder_tokens(w);
    uint64_t seed = 1;
    ml::bench::add_qwen_tensors(w, [&](const std::string& name, uint32_t cols, uint32_t rows,
                                       bool) { add_matrix(w, name, cols, rows, seed++); });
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
