#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/gguf/dot.h"

namespace ml::gguf::detail {

// The inner loops of attention over the key-value cache, for F32 and F16 cache rows; chosen at
// run time like the dot kernels.
struct AttentionKernels {
    // Σ q[i]·k[i]
    float (*dot_f32)(const float* q, const float* k, size_t n);
    float (*dot_f16)(const float* q, const uint16_t* k, size_t n);
    // out[i] += w·v[i]
    void (*axpy_f32)(float w, const float* v, float* out, size_t n);
    void (*axpy_f16)(float w, const uint16_t* v, float* out, size_t n);
};

// The kernels of `isa`, or of the best lower level that has them.
const AttentionKernels& attention_kernels(Isa isa = detected_isa());

const AttentionKernels* avx2_attention_kernels();

}  // namespace ml::gguf::detail
