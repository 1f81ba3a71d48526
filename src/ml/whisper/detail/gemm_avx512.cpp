// The encoder's product kernel, built with the AVX-512 flags (ml/simd/vector_exp.h needs
// them) and called only after a CPU check. It includes no header with inline library code, so
// nothing built here for AVX-512 can stand in for another file's copy at link time.
#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "ml/simd/vector_exp.h"
#include "ml/whisper/detail/gemm.h"

namespace ml::whisper::detail {
namespace {

// Rows of a tile: 2·kTileRows sums, two panel vectors and a broadcast fill 31 of the 32
// registers.
constexpr int kTileRows = 14;

// ref: tanh approximation, 0.5·x·(1 + tanh(√(2/π)·(x + 0.044715·x³))), with
// tanh(u) = 1 − 2 / (e^{2u} + 1) and u clamped so e^{2u} stays finite: gelu_inplace's formula.
inline __m512 gelu16(__m512 v) {
    const __m512 v3 = _mm512_mul_ps(_mm512_mul_ps(v, v), v);
    __m512 u = _mm512_mul_ps(_mm512_set1_ps(0.7978845608028654f),
                             _mm512_fmadd_ps(_mm512_set1_ps(0.044715f), v3, v));
    u = _mm512_min_ps(_mm512_max_ps(u, _mm512_set1_ps(-15.0f)), _mm512_set1_ps(15.0f));
    const __m512 e = ml::simd::exp16(_mm512_add_ps(u, u));
    const __m512 two = _mm512_set1_ps(2.0f);
    const __m512 t = _mm512_sub_ps(two, _mm512_div_ps(two, _mm512_add_ps(e, _mm512_set1_ps(1.0f))));
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), v), t);
}

inline void finish(__m512 sum, const float* bias, float* y, __mmask16 mask, const Epilogue& e) {
    __m512 v = _mm512_mul_ps(sum, _mm512_set1_ps(e.alpha));
    if (e.bias) v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(mask, bias));
    if (e.gelu) v = gelu16(v);
    if (e.accumulate) v = _mm512_add_ps(_mm512_maskz_loadu_ps(mask, y), v);
    _mm512_mask_storeu_ps(y, mask, v);
}

// Y[R][cols] of one panel: the sums over k in registers, A's values broadcast a row at a time.
template <int R>
void tile(const float* a, int64_t lda, const float* panel, int64_t k, const float* bias, float* y,
          int64_t ldy, int64_t cols, const Epilogue& e) {
    __m512 lo[R], hi[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) lo[r] = hi[r] = _mm512_setzero_ps();
    for (int64_t i = 0; i < k; ++i) {
        const __m512 w0 = _mm512_loadu_ps(panel + i * kPanel);
        const __m512 w1 = _mm512_loadu_ps(panel + i * kPanel + 16);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m512 x = _mm512_set1_ps(a[r * lda + i]);
            lo[r] = _mm512_fmadd_ps(x, w0, lo[r]);
            hi[r] = _mm512_fmadd_ps(x, w1, hi[r]);
        }
    }
    const __mmask16 m0 = cols >= 16 ? __mmask16(0xffff) : __mmask16((1u << cols) - 1);
    const __mmask16 m1 = cols >= 32   ? __mmask16(0xffff)
                         : cols <= 16 ? __mmask16(0)
                                      : __mmask16((1u << (cols - 16)) - 1);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        finish(lo[r], bias, y + r * ldy, m0, e);
        if (m1) finish(hi[r], bias + 16, y + r * ldy + 16, m1, e);
    }
}

// tile<R> for R = rows (1 ≤ rows ≤ kTileRows).
template <class Fn>
inline void with_tile_rows(int64_t rows, const Fn& fn) {
    [&]<int... R>(std::integer_sequence<int, R...>) {
        ((rows == R + 1 ? fn.template operator()<R + 1>() : void()), ...);
    }
    (std::make_integer_sequence<int, kTileRows>());
}

}  // namespace

void gemm_panels_avx512(const float* a, int64_t lda, int64_t m, int64_t k, const float* panels,
                        int64_t n, float* y, int64_t ldy, const Epilogue& e) {
    // Panel by panel, so that one panel is read from cache for all of the call's rows.
    static const float kNoBias[kPanel] = {};
    for (int64_t p = 0; p * kPanel < n; ++p) {
        const float* panel = panels + p * kPanel * k;
        const int64_t j0 = p * kPanel, cols = n - j0 < kPanel ? n - j0 : kPanel;
        const float* bias = e.bias ? e.bias + j0 : kNoBias;
        for (int64_t r0 = 0; r0 < m; r0 += kTileRows) {
            const float* ar = a + r0 * lda;
            float* yr = y + r0 * ldy + j0;
            if (m - r0 >= kTileRows) {
                tile<kTileRows>(ar, lda, panel, k, bias, yr, ldy, cols, e);
                continue;
            }
            with_tile_rows(m - r0,
                           [&]<int R>() { tile<R>(ar, lda, panel, k, bias, yr, ldy, cols, e); });
        }
    }
}

}  // namespace ml::whisper::detail
