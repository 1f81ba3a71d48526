#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
    // out[i] = v[i] as float
    void (*to_f32)(const uint16_t* v, float* out, size_t n);
};

// The kernels of `isa`, or of the best lower level that has them.
const AttentionKernels& attention_kernels(Isa isa = detected_isa());

const AttentionKernels* avx2_attention_kernels();

// Causal attention of `group` query heads that share one key-value head, over positions
// 0..last of a cache of F32 or F16 rows (`kv_dim` values a row, the head's `hd` at `offset`).
// Queries and outputs are `group` rows of `hd` values one after the other. Each cache row is
// read (and converted) once for the whole group; every output equals that of a group of one.
// With an F16 cache the queries and the softmax weights are rounded to F16 too, as the
// reference engine's products against F16 tensors do. `scratch` grows as needed.
template <class T>
void attend_heads(const AttentionKernels& kernels, const float* q, size_t group, const T* keys,
                  const T* values, size_t last, size_t kv_dim, size_t offset, size_t hd,
                  float scale, std::vector<float>& scratch, float* out);

}  // namespace ml::gguf::detail
