#include "ml/gguf/attention_kernels.h"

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

constexpr AttentionKernels kScalar{dot_f32, dot_f16, axpy_f32, axpy_f16};

}  // namespace

const AttentionKernels& attention_kernels(Isa isa) {
    if (isa != Isa::Scalar)
        if (const AttentionKernels* kernels = avx2_attention_kernels()) return *kernels;
    return kScalar;
}

}  // namespace ml::gguf::detail
