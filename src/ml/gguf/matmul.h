#pragma once

#include <cstddef>
#include <vector>

#include "ml/gguf/model.h"

namespace ml::gguf {

class ThreadPool;

// Scratch memory for matrix products, reused across calls. Thread-safety: one context's.
struct MatmulScratch {
    std::vector<uint8_t> activations;  // activation rows in the weights' vec_dot type
    std::vector<float> weights;        // a block of weight rows expanded to float
};

// y[n][w.rows] = x[n][w.cols] · wᵀ. Few rows go through the dot kernels on the stored blocks
// (activations converted first, as the reference engine does); larger batches expand blocks of
// weight rows to float and multiply them with OpenBLAS.
void matmul(const Weight& w, const float* x, size_t n, float* y, ThreadPool& pool,
            MatmulScratch& scratch);

}  // namespace ml::gguf
