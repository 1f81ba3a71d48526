#include "ml/gguf/matmul.h"

#include <cblas.h>

#include <algorithm>

#include "ml/gguf/activation.h"
#include "ml/gguf/dequantize.h"
#include "ml/gguf/dot.h"
#include "ml/gguf/thread_pool.h"

namespace ml::gguf {
namespace {

// Below this many rows of activations the dot kernels beat expanding the weights.
constexpr size_t kBlasMinRows = 16;
// Floats of expanded weights held at once.
constexpr size_t kWeightBlockFloats = size_t{16} << 20;

void matmul_dot(const Weight& w, const float* x, size_t n, float* y, ThreadPool& pool,
                MatmulScratch& scratch) {
    const TensorType act_type = traits(w.type).vec_dot_type;
    const size_t act_bytes = row_bytes(act_type, w.cols);
    scratch.activations.resize(n * act_bytes);
    uint8_t* act = scratch.activations.data();
    pool.parallel_for(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            quantize_activation(act_type, x + i * w.cols, act + i * act_bytes, w.cols);
    });
    const DotKernel kernel = dot_kernel(w.type);
    pool.parallel_for(
        w.rows,
        [&](size_t begin, size_t end) {
            for (size_t r = begin; r < end; ++r) {
                const uint8_t* row = w.row(r);
                for (size_t i = 0; i < n; ++i)
                    y[i * w.rows + r] = kernel(w.cols, row, act + i * act_bytes);
            }
        },
        16);
}

void matmul_blas(const Weight& w, const float* x, size_t n, float* y, ThreadPool& pool,
                 MatmulScratch& scratch) {
    const size_t block_rows = std::max<size_t>(1, std::min(w.rows, kWeightBlockFloats / w.cols));
    if (w.type != TensorType::F32) scratch.weights.resize(block_rows * w.cols);
    for (size_t r0 = 0; r0 < w.rows; r0 += block_rows) {
        const size_t rows = std::min(block_rows, w.rows - r0);
        const float* block;
        if (w.type == TensorType::F32) {
            block = reinterpret_cast<const float*>(w.row(r0));
        } else {
            float* out = scratch.weights.data();
            pool.parallel_for(
                rows,
                [&](size_t begin, size_t end) {
                    for (size_t r = begin; r < end; ++r)
                        dequantize_row(w.type, w.row(r0 + r), out + r * w.cols, w.cols);
                },
                8);
            block = out;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n),
                    static_cast<int>(rows), static_cast<int>(w.cols), 1.0f, x,
                    static_cast<int>(w.cols), block, static_cast<int>(w.cols), 0.0f, y + r0,
                    static_cast<int>(w.rows));
    }
}

}  // namespace

void matmul(const Weight& w, const float* x, size_t n, float* y, ThreadPool& pool,
            MatmulScratch& scratch) {
    if (n < kBlasMinRows)
        matmul_dot(w, x, n, y, pool, scratch);
    else
        matmul_blas(w, x, n, y, pool, scratch);
}

}  // namespace ml::gguf
