// Built with -mavx2 -mfma; reached only after the CPU check in packed_gemm.cpp.
#include <immintrin.h>

#include "ml/onnx/ops/packed_gemm.h"

namespace ml::onnx::ops::detail {
namespace {

// How many rows of the panel ahead the prefetch asks for (this half of a row is one line).
constexpr int64_t kPrefetchRows = 16;

// R rows of A by 16 columns of a panel (half of it): two vectors per row, 2R accumulators in
// the 16 registers with room for the panel's two vectors and the broadcast.
template <int R>
void half_tile(int64_t k, const float* a, int64_t lda, const float* panel, float* out) {
    __m256 acc[R][2];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (int64_t p = 0; p < k; ++p) {
        // The panel is read once from memory on a few-row product: ask for it ahead.
        _mm_prefetch(reinterpret_cast<const char*>(panel + (p + kPrefetchRows) * kPanelWidth),
                     _MM_HINT_T0);
        const __m256 b0 = _mm256_load_ps(panel + p * kPanelWidth);
        const __m256 b1 = _mm256_load_ps(panel + p * kPanelWidth + 8);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m256 v = _mm256_broadcast_ss(a + r * lda + p);
            acc[r][0] = _mm256_fmadd_ps(v, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(v, b1, acc[r][1]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        _mm256_store_ps(out + r * kPanelWidth, acc[r][0]);
        _mm256_store_ps(out + r * kPanelWidth + 8, acc[r][1]);
    }
}

template <int R>
void tile(int64_t cols, int64_t k, const float* a, int64_t lda, const float* panel, float* out) {
    half_tile<R>(k, a, lda, panel, out);
    if (cols > 16) half_tile<R>(k, a, lda, panel + 16, out + 16);
}

}  // namespace

void packed_kernel_avx2(int64_t rows, int64_t cols, int64_t k, const float* a, int64_t lda,
                        const float* panel, float* c, int64_t ldc, float alpha, float beta) {
    alignas(32) float out[kAvx2Rows * kPanelWidth];
    with_row_count<kAvx2Rows>(rows, [&](auto r) { tile<r()>(cols, k, a, lda, panel, out); });
    store_sums(rows, cols, out, c, ldc, alpha, beta);
}

}  // namespace ml::onnx::ops::detail
