// Built with -mavx512f; reached only after the CPU check in packed_gemm.cpp.
#include <immintrin.h>

#include "ml/onnx/ops/packed_gemm.h"

namespace ml::onnx::ops::detail {
namespace {

// How many rows of the panel ahead the prefetch asks for (a row is two cache lines).
constexpr int64_t kPrefetchRows = 16;

// R rows of A by a whole panel: two vectors of 16 columns per row, 2R accumulators kept in
// registers for the whole sum over k.
template <int R>
void tile(int64_t k, const float* a, int64_t lda, const float* panel, float* out) {
    __m512 acc[R][2];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (int64_t p = 0; p < k; ++p) {
        // The panel is read once from memory on a few-row product: ask for it ahead.
        _mm_prefetch(reinterpret_cast<const char*>(panel + (p + kPrefetchRows) * kPanelWidth),
                     _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(panel + (p + kPrefetchRows) * kPanelWidth + 16),
                     _MM_HINT_T0);
        const __m512 b0 = _mm512_load_ps(panel + p * kPanelWidth);
        const __m512 b1 = _mm512_load_ps(panel + p * kPanelWidth + 16);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m512 v = _mm512_set1_ps(a[r * lda + p]);
            acc[r][0] = _mm512_fmadd_ps(v, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(v, b1, acc[r][1]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        _mm512_store_ps(out + r * kPanelWidth, acc[r][0]);
        _mm512_store_ps(out + r * kPanelWidth + 16, acc[r][1]);
    }
}

}  // namespace

void packed_kernel_avx512(int64_t rows, int64_t cols, int64_t k, const float* a, int64_t lda,
                          const float* panel, float* c, int64_t ldc, float alpha, float beta) {
    alignas(64) float out[kAvx512Rows * kPanelWidth];
    with_row_count<kAvx512Rows>(rows, [&](auto r) { tile<r()>(k, a, lda, panel, out); });
    store_sums(rows, cols, out, c, ldc, alpha, beta);
}

}  // namespace ml::onnx::ops::detail
