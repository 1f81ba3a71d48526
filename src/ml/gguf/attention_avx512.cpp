// AVX-512 steps of blocked attention; this file alone is compiled for AVX-512F/BW/VL and is only
// reached after the runtime check in dot.cpp.
#include <immintrin.h>

#include <cmath>

#include "ml/gguf/attention_kernels.h"
#include "ml/simd/vector_exp.h"

namespace ml::gguf::detail {
namespace {

using ml::simd::exp16;

// Each key block is 32 keys, two 16-float vectors.
constexpr size_t kB = kAttentionBlock;
static_assert(kB == 32);

// Up to six query rows share each pair of loaded key vectors.
template <int R>
inline void scores_rows(const float* q, const float* kt, size_t hd, float scale, float* s) {
    __m512 acc[R][2];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (size_t d = 0; d < hd; ++d) {
        const __m512 k0 = _mm512_loadu_ps(kt + d * kB), k1 = _mm512_loadu_ps(kt + d * kB + 16);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m512 x = _mm512_set1_ps(q[r * hd + d]);
            acc[r][0] = _mm512_fmadd_ps(x, k0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(x, k1, acc[r][1]);
        }
    }
    const __m512 vs = _mm512_set1_ps(scale);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        _mm512_storeu_ps(s + r * kB, _mm512_mul_ps(acc[r][0], vs));
        _mm512_storeu_ps(s + r * kB + 16, _mm512_mul_ps(acc[r][1], vs));
    }
}

void block_scores(const float* q, size_t rows, const float* kt, size_t hd, float scale, float* s) {
    size_t r = 0;
    for (; r + 6 <= rows; r += 6) scores_rows<6>(q + r * hd, kt, hd, scale, s + r * kB);
    for (; r < rows; ++r) scores_rows<1>(q + r * hd, kt, hd, scale, s + r * kB);
}

float block_softmax(float* s, size_t keys, float* max, float* alpha, bool round16) {
    // The branch avoids a 32-bit shift by 32. With keys = 20, bits = 0xFFFFF, so k0 = 0xFFFF and
    // k1 = 0x000F.
    const uint32_t bits = keys >= 32 ? 0xffffffffu : (1u << keys) - 1;
    const __mmask16 k0 = static_cast<__mmask16>(bits), k1 = static_cast<__mmask16>(bits >> 16);
    const __m512 minus_inf = _mm512_set1_ps(-INFINITY);
    // Masked-off lanes load as −inf, so they never raise the max.
    const __m512 x0 = _mm512_mask_loadu_ps(minus_inf, k0, s);
    const __m512 x1 = _mm512_mask_loadu_ps(minus_inf, k1, s + 16);
    const float old = *max;
    const float m = std::max(old, _mm512_reduce_max_ps(_mm512_max_ps(x0, x1)));
    *max = m;
    *alpha = old == -INFINITY ? 0.0f : _mm512_cvtss_f32(exp16(_mm512_set1_ps(old - m)));
    const __m512 vm = _mm512_set1_ps(m);
    __m512 p0 = exp16(_mm512_sub_ps(x0, vm)), p1 = exp16(_mm512_sub_ps(x1, vm));
    // The sum is taken before rounding, as in the AVX2 version.
    const float sum = _mm512_reduce_add_ps(_mm512_add_ps(p0, p1));
    if (round16) {
        p0 = _mm512_cvtph_ps(_mm512_cvtps_ph(p0, _MM_FROUND_TO_NEAREST_INT));
        p1 = _mm512_cvtph_ps(_mm512_cvtps_ph(p1, _MM_FROUND_TO_NEAREST_INT));
    }
    _mm512_storeu_ps(s, p0);
    _mm512_storeu_ps(s + 16, p1);
    return sum;
}

void block_transpose(const float* rows, size_t count, size_t hd, float* kt) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // The same key mask, split in halves by c; lanes past `count` gather zero.
    const uint32_t bits = count >= 32 ? 0xffffffffu : (1u << count) - 1;
    for (int c = 0; c < 2; ++c) {
        const __m512i index = _mm512_mullo_epi32(_mm512_add_epi32(lanes, _mm512_set1_epi32(c * 16)),
                                                 _mm512_set1_epi32(static_cast<int>(hd)));
        const auto keep = static_cast<__mmask16>(bits >> (16 * c));
        for (size_t d = 0; d < hd; ++d)
            _mm512_storeu_ps(
                kt + d * kB + c * 16,
                _mm512_mask_i32gather_ps(_mm512_setzero_ps(), keep, index, rows + d, 4));
    }
}

// Rows [0, R) of columns [0, 16·NV) of a chunk, the last vector cut to `tail` lanes.
template <int R, int NV>
inline void accumulate_chunk(const float* p, const float* v, size_t v_stride, size_t keys,
                             const float* alpha, float* o, size_t hd, __mmask16 tail) {
    __m512 acc[R][NV];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        const __m512 a = _mm512_set1_ps(alpha[r]);
#pragma GCC unroll 16
        for (int c = 0; c < NV; ++c) {
            const __mmask16 m = c == NV - 1 ? tail : __mmask16(0xffff);
            acc[r][c] = _mm512_mul_ps(_mm512_maskz_loadu_ps(m, o + r * hd + c * 16), a);
        }
    }
    for (size_t j = 0; j < keys; ++j) {
        const float* row = v + j * v_stride;
        __m512 x[NV];
#pragma GCC unroll 16
        for (int c = 0; c < NV; ++c)
            x[c] = _mm512_maskz_loadu_ps(c == NV - 1 ? tail : __mmask16(0xffff), row + c * 16);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m512 w = _mm512_set1_ps(p[r * kB + j]);
#pragma GCC unroll 16
            for (int c = 0; c < NV; ++c) acc[r][c] = _mm512_fmadd_ps(w, x[c], acc[r][c]);
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
        for (int c = 0; c < NV; ++c)
            _mm512_mask_storeu_ps(o + r * hd + c * 16, c == NV - 1 ? tail : __mmask16(0xffff),
                                  acc[r][c]);
}

template <int R>
void accumulate_rows(const float* p, const float* v, size_t v_stride, size_t keys, size_t hd,
                     const float* alpha, float* o) {
    // With hd = 72, the second chunk has width 8, one vector, last = 8 and tail = 0xFF. With hd =
    // 80, the tail is full.
    for (size_t i = 0; i < hd; i += 64) {
        const size_t width = std::min<size_t>(64, hd - i);
        const size_t vectors = (width + 15) / 16;
        const size_t last = width - (vectors - 1) * 16;
        const auto tail = static_cast<__mmask16>(last >= 16 ? 0xffff : (1u << last) - 1);
        const float* vi = v + i;
        float* oi = o + i;
        constexpr decltype(&accumulate_chunk<R, 1>) kChunk[] = {
            accumulate_chunk<R, 1>, accumulate_chunk<R, 2>, accumulate_chunk<R, 3>,
            accumulate_chunk<R, 4>};
        // vectors ranges from 1 to 4, indexing the table of chunk widths.
        kChunk[vectors - 1](p, vi, v_stride, keys, alpha, oi, hd, tail);
    }
}

void block_accumulate(const float* p, size_t rows, const float* v, size_t v_stride, size_t keys,
                      size_t hd, const float* alpha, float* o) {
    size_t r = 0;
    // Four rows at a time share each loaded v row; the leftover rows go one at a time.
    for (; r + 4 <= rows; r += 4)
        accumulate_rows<4>(p + r * kB, v, v_stride, keys, hd, alpha + r, o + r * hd);
    for (; r < rows; ++r)
        accumulate_rows<1>(p + r * kB, v, v_stride, keys, hd, alpha + r, o + r * hd);
}

}  // namespace

// Starts from `base`, keeping its to_f32 and from_f32, and replaces only the four block steps.
AttentionKernels avx512_attention_kernels(const AttentionKernels& base) {
    AttentionKernels kernels = base;
    kernels.block_scores = block_scores;
    kernels.block_softmax = block_softmax;
    kernels.block_transpose = block_transpose;
    kernels.block_accumulate = block_accumulate;
    return kernels;
}

}  // namespace ml::gguf::detail
