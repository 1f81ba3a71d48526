#include "ml/onnx/ops/gemm.h"

#include <cblas.h>

namespace ml::onnx::ops {
namespace {

// Below this many multiply-adds the loop beats a BLAS call.
constexpr int64_t kBlasThreshold = 8192;

}  // namespace

void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb,
          float* c, int64_t ldc, bool accumulate) {
    if (m * n * k >= kBlasThreshold) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m),
                    static_cast<blasint>(n), static_cast<blasint>(k), 1.0f, a,
                    static_cast<blasint>(lda), b, static_cast<blasint>(ldb),
                    accumulate ? 1.0f : 0.0f, c, static_cast<blasint>(ldc));
        return;
    }
    for (int64_t i = 0; i < m; ++i) {
        float* row = c + i * ldc;
        if (!accumulate)
            for (int64_t j = 0; j < n; ++j) row[j] = 0.0f;
        for (int64_t p = 0; p < k; ++p) {
            const float v = a[i * lda + p];
            const float* brow = b + p * ldb;
            for (int64_t j = 0; j < n; ++j) row[j] += v * brow[j];
        }
    }
}

void gemm_bt(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
             int64_t ldb, float* c, int64_t ldc, bool accumulate) {
    if (m * n * k >= kBlasThreshold) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(m),
                    static_cast<blasint>(n), static_cast<blasint>(k), 1.0f, a,
                    static_cast<blasint>(lda), b, static_cast<blasint>(ldb),
                    accumulate ? 1.0f : 0.0f, c, static_cast<blasint>(ldc));
        return;
    }
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            float sum = accumulate ? c[i * ldc + j] : 0.0f;
            const float* x = a + i * lda;
            const float* y = b + j * ldb;
            for (int64_t p = 0; p < k; ++p) sum += x[p] * y[p];
            c[i * ldc + j] = sum;
        }
    }
}

}  // namespace ml::onnx::ops
