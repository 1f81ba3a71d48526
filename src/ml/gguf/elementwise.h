#pragma once

#include <cstddef>

#include "ml/gguf/dot.h"

namespace ml::gguf::detail {

// Element-wise stages of a forward pass; chosen at run time like the dot kernels.
struct ElementwiseKernels {
    // gate[i] = silu(gate[i]) · up[i], silu(g) = g / (1 + e^−g)
    void (*silu_mul)(float* gate, const float* up, size_t n);
    // `nb` Q8_K blocks (BlockQ8_K) of 256 values of x each, rounded as the reference engine does
    // (identical bytes at every level).
    void (*quantize_q8_k)(const float* x, void* blocks, size_t nb);
};

// The kernels of `isa`, or of the best lower level that has them.
const ElementwiseKernels& elementwise_kernels(Isa isa = detected_isa());

const ElementwiseKernels* avx2_elementwise_kernels();

}  // namespace ml::gguf::detail
