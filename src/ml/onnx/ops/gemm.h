#pragma once

#include <cstdint>
#include <span>

namespace ml {
class ThreadPool;
}

namespace ml::onnx::ops {

// C[m x n] = A[m x k] * B[k x n] (+ C when accumulate), row-major with leading dimensions
// lda, ldb, ldc. Small products run an inline loop; larger ones go to OpenBLAS, whose call
// overhead would otherwise dominate (depthwise convolutions make hundreds of tiny products).
void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb,
          float* c, int64_t ldc, bool accumulate);
// The same with B transposed: B is [n x k].
void gemm_bt(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
             int64_t ldb, float* c, int64_t ldc, bool accumulate);

// The operands of one product of a batch: the shapes and leading dimensions are shared.
struct GemmOperands {
    const float* a;
    const float* b;
    float* c;
};

// The shared shape of a batch of products C = alpha * op(A) * op(B) + beta * C, row-major;
// op transposes when the flag is set (A is then [k x m], B [n x k]).
struct GemmShape {
    int64_t m = 0, n = 0, k = 0;
    int64_t lda = 0, ldb = 0, ldc = 0;
    bool trans_a = false, trans_b = false;
    float alpha = 1.0f, beta = 0.0f;
};

// Runs every product of `batch` over `pool` (null: the calling thread). A large product is cut
// into blocks of C's columns, so each thread reads only its part of B (the weights), or of its
// rows when C is narrow; small ones run whole, several batch items to a thread. Each output
// element is computed by one call, so results differ from the single-threaded ones only by the
// order of the sum over k inside the BLAS kernel.
void gemm_batch(const GemmShape& shape, std::span<const GemmOperands> batch, ml::ThreadPool* pool);

}  // namespace ml::onnx::ops
