#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ml/gguf/model.h"

namespace ml {
class ThreadPool;
}

namespace ml::gguf {

// Scratch memory for matrix products, reused across calls. Thread-safety: one context's.
struct MatmulScratch {
    std::vector<uint8_t> activations;  // activation rows in the weights' vec_dot type
    std::vector<float> weights;        // a block of weight rows expanded to float (BLAS path)
};

// y[n][w.rows] = x[n][w.cols] · wᵀ. The activations are converted once to the weight type's
// vec_dot type and the dot kernels run on the stored blocks; a larger batch of quantised weights
// runs the vector tile kernels (or many-row kernels where a type has none) over tiles of weight
// rows × activation rows, and otherwise
// (float weights, or a CPU without AVX2) expands blocks of weight rows to float and multiplies
// them with OpenBLAS.
void matmul(const Weight& w, const float* x, size_t n, float* y, ThreadPool& pool,
            MatmulScratch& scratch);

// One product of a group that shares its input.
struct MatmulJob {
    const Weight* w;
    float* y;
};
// The products of several weights with the same input (q, k and v; gate and up) in one
// parallel loop, each activation conversion done once. Requires: equal `cols` in all weights.
void matmul_group(std::span<const MatmulJob> jobs, const float* x, size_t n, ThreadPool& pool,
                  MatmulScratch& scratch);

}  // namespace ml::gguf
