#pragma once

#include <cstdint>

namespace ml::onnx::ops {

// C[m x n] = A[m x k] * B[k x n] (+ C when accumulate), row-major with leading dimensions
// lda, ldb, ldc. Small products run an inline loop; larger ones go to OpenBLAS, whose call
// overhead would otherwise dominate (depthwise convolutions make hundreds of tiny products).
void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb,
          float* c, int64_t ldc, bool accumulate);
// The same with B transposed: B is [n x k].
void gemm_bt(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
             int64_t ldb, float* c, int64_t ldc, bool accumulate);

}  // namespace ml::onnx::ops
