#include "ml/gguf/attention_kernels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "ml/gguf/blocks.h"

namespace ml::gguf::detail {
namespace {

float dot_f32(const float* q, const float* k, size_t n) {
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += q[i] * k[i];
    return sum;
}

float dot_f16(const float* q, const uint16_t* k, size_t n) {
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += q[i] * fp16_to_fp32(k[i]);
    return sum;
}

void axpy_f32(float w, const float* v, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] += w * v[i];
}

void axpy_f16(float w, const uint16_t* v, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] += w * fp16_to_fp32(v[i]);
}

void to_f32(const uint16_t* v, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = fp16_to_fp32(v[i]);
}

constexpr AttentionKernels kScalar{dot_f32, dot_f16, axpy_f32, axpy_f16, to_f32};

}  // namespace

template <class T>
void attend_heads(const AttentionKernels& kernels, const float* q, size_t group, const T* keys,
                  const T* values, size_t last, size_t kv_dim, size_t offset, size_t hd,
                  float scale, std::vector<float>& scratch, float* out) {
    constexpr bool half = std::is_same_v<T, uint16_t>;
    const size_t positions = last + 1;
    scratch.resize(group * (hd + positions + 1) + hd);
    float* qv = scratch.data();               // [group][hd]
    float* scores = qv + group * hd;          // [group][positions]
    float* row = scores + group * positions;  // one cache row as float
    for (size_t i = 0; i < group * hd; ++i) qv[i] = half ? fp16_to_fp32(fp32_to_fp16(q[i])) : q[i];
    const auto as_float = [&](const T* r) -> const float* {
        if constexpr (half) {
            kernels.to_f32(r, row, hd);
            return row;
        } else {
            return r;
        }
    };
    for (size_t p = 0; p < positions; ++p) {
        const float* k = as_float(keys + p * kv_dim + offset);
        for (size_t g = 0; g < group; ++g)
            scores[g * positions + p] = kernels.dot_f32(qv + g * hd, k, hd) * scale;
    }
    float* inv = row + hd;  // per query: 1 / Σ exp
    for (size_t g = 0; g < group; ++g) {
        float* s = scores + g * positions;
        const float max = *std::max_element(s, s + positions);
        double sum = 0;
        for (size_t p = 0; p < positions; ++p) {
            s[p] = std::exp(s[p] - max);
            sum += s[p];
        }
        inv[g] = static_cast<float>(1.0 / sum);
    }
    std::fill(out, out + group * hd, 0.0f);
    for (size_t p = 0; p < positions; ++p) {
        const float* v = as_float(values + p * kv_dim + offset);
        for (size_t g = 0; g < group; ++g) {
            const float w = scores[g * positions + p] * inv[g];
            kernels.axpy_f32(half ? fp16_to_fp32(fp32_to_fp16(w)) : w, v, out + g * hd, hd);
        }
    }
}

template void attend_heads<float>(const AttentionKernels&, const float*, size_t, const float*,
                                  const float*, size_t, size_t, size_t, size_t, float,
                                  std::vector<float>&, float*);
template void attend_heads<uint16_t>(const AttentionKernels&, const float*, size_t, const uint16_t*,
                                     const uint16_t*, size_t, size_t, size_t, size_t, float,
                                     std::vector<float>&, float*);

const AttentionKernels& attention_kernels(Isa isa) {
    if (isa != Isa::Scalar)
        if (const AttentionKernels* kernels = avx2_attention_kernels()) return *kernels;
    return kScalar;
}

}  // namespace ml::gguf::detail
