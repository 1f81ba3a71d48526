// AVX2/FMA/F16C attention loops; this file alone is compiled for them and is only reached after
// the runtime check in dot.cpp.
#include <immintrin.h>

#include <cmath>

#include "ml/gguf/attention_kernels.h"
#include "ml/gguf/blocks.h"
#include "ml/simd/half_x86.h"
#include "ml/simd/reduce_x86.h"
#include "ml/simd/vector_exp.h"

namespace ml::gguf::detail {
namespace {

using simd::hsum;
using simd::load_half8;

// Converts eight halves per step, then finishes the last n mod 8 one at a time.
void to_f32(const uint16_t* v, float* out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, load_half8(v + i));
    for (; i < n; ++i) out[i] = fp16_to_fp32(v[i]);
}

void from_f32(const float* v, uint16_t* out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) simd::store_half8(out + i, _mm256_loadu_ps(v + i));
    for (; i < n; ++i) out[i] = fp32_to_fp16(v[i]);
}

// Each key block is 32 keys, held as four 8-float vectors.
constexpr size_t kB = kAttentionBlock;
static_assert(kB == 32);

// kt is a transposed key block, 32 floats per dimension d with one per key. Each loaded key vector
// is shared by R query rows, and every row gets 32 scores multiplied by `scale`.
template <int R>
inline void scores_rows(const float* q, const float* kt, size_t hd, float scale, float* s) {
    __m256 acc[R][4];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
        for (int c = 0; c < 4; ++c) acc[r][c] = _mm256_setzero_ps();
    for (size_t d = 0; d < hd; ++d) {
        const float* k = kt + d * kB;
        const __m256 k0 = _mm256_loadu_ps(k), k1 = _mm256_loadu_ps(k + 8),
                     k2 = _mm256_loadu_ps(k + 16), k3 = _mm256_loadu_ps(k + 24);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m256 x = _mm256_broadcast_ss(q + r * hd + d);
            acc[r][0] = _mm256_fmadd_ps(x, k0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(x, k1, acc[r][1]);
            acc[r][2] = _mm256_fmadd_ps(x, k2, acc[r][2]);
            acc[r][3] = _mm256_fmadd_ps(x, k3, acc[r][3]);
        }
    }
    const __m256 vs = _mm256_set1_ps(scale);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 16
        for (int c = 0; c < 4; ++c)
            _mm256_storeu_ps(s + r * kB + c * 8, _mm256_mul_ps(acc[r][c], vs));
}

void block_scores(const float* q, size_t rows, const float* kt, size_t hd, float scale, float* s) {
    size_t r = 0;
    // Three rows per pass, then single rows: 7 rows run as two triples and one single.
    for (; r + 3 <= rows; r += 3) scores_rows<3>(q + r * hd, kt, hd, scale, s + r * kB);
    for (; r < rows; ++r) scores_rows<1>(q + r * hd, kt, hd, scale, s + r * kB);
}

// One online-softmax step. Lanes at or past `keys` become −inf; the running max is raised to m;
// alpha = exp(old − m) rescales the earlier output, or is 0 for the first block. s is overwritten
// with exp(s − m). The returned sum is taken before the optional half-precision rounding. With
// keys = 20, lanes 20–31 are masked.
float block_softmax(float* s, size_t keys, float* max, float* alpha, bool round16) {
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 minus_inf = _mm256_set1_ps(-INFINITY);
    __m256 x[4];
    __m256 top = minus_inf;
#pragma GCC unroll 16
    for (int c = 0; c < 4; ++c) {
        const __m256 keep = _mm256_cmp_ps(_mm256_add_ps(lanes, _mm256_set1_ps(float(c * 8))),
                                          _mm256_set1_ps(float(keys)), _CMP_LT_OQ);
        x[c] = _mm256_blendv_ps(minus_inf, _mm256_loadu_ps(s + c * 8), keep);
        top = _mm256_max_ps(top, x[c]);
    }
    // A horizontal max over the eight lanes.
    __m128 t = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
    t = _mm_max_ps(t, _mm_movehl_ps(t, t));
    t = _mm_max_ss(t, _mm_movehdup_ps(t));
    const float old = *max;
    const float m = std::max(old, _mm_cvtss_f32(t));
    *max = m;
    *alpha = old == -INFINITY ? 0.0f : _mm256_cvtss_f32(ml::simd::exp8(_mm256_set1_ps(old - m)));
    const __m256 vm = _mm256_set1_ps(m);
    __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int c = 0; c < 4; ++c) {
        __m256 p = ml::simd::exp8(_mm256_sub_ps(x[c], vm));
        sum = _mm256_add_ps(sum, p);
        if (round16) p = _mm256_cvtph_ps(_mm256_cvtps_ph(p, _MM_FROUND_TO_NEAREST_INT));
        _mm256_storeu_ps(s + c * 8, p);
    }
    return hsum(sum);
}

// Gathers `count` key rows (stride hd) into kt[d·32 + j]; lanes j ≥ count get zero. With hd = 128,
// element j = 3, d = 5 reads rows[389].
void block_transpose(const float* rows, size_t count, size_t hd, float* kt) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step = _mm256_set1_epi32(static_cast<int>(hd));
    for (int c = 0; c < 4; ++c) {
        const __m256i j = _mm256_add_epi32(lanes, _mm256_set1_epi32(c * 8));
        const __m256i index = _mm256_mullo_epi32(j, step);
        const __m256 keep =
            _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), j));
        // The gather index is j·hd in floats (scale 4 bytes), so rows + d selects column d.
        for (size_t d = 0; d < hd; ++d)
            _mm256_storeu_ps(
                kt + d * kB + c * 8,
                _mm256_mask_i32gather_ps(_mm256_setzero_ps(), rows + d, index, keep, 4));
    }
}

// One row's columns [0, 8·NV) of a chunk.
template <int NV>
inline void accumulate_chunk(const float* p, const float* v, size_t v_stride, size_t keys,
                             float alpha, float* o) {
    __m256 acc[NV];
    const __m256 a = _mm256_set1_ps(alpha);
#pragma GCC unroll 16
    for (int c = 0; c < NV; ++c) acc[c] = _mm256_mul_ps(_mm256_loadu_ps(o + c * 8), a);
    for (size_t j = 0; j < keys; ++j) {
        const __m256 w = _mm256_broadcast_ss(p + j);
        const float* row = v + j * v_stride;
#pragma GCC unroll 16
        for (int c = 0; c < NV; ++c)
            acc[c] = _mm256_fmadd_ps(w, _mm256_loadu_ps(row + c * 8), acc[c]);
    }
#pragma GCC unroll 16
    for (int c = 0; c < NV; ++c) _mm256_storeu_ps(o + c * 8, acc[c]);
}

// p rows are 32 apart, o rows hd apart, and v rows v_stride apart.
void block_accumulate(const float* p, size_t rows, const float* v, size_t v_stride, size_t keys,
                      size_t hd, const float* alpha, float* o) {
    for (size_t r = 0; r < rows; ++r) {
        const float* pr = p + r * kB;
        float* out = o + r * hd;
        size_t i = 0;
        for (; i + 64 <= hd; i += 64)
            accumulate_chunk<8>(pr, v + i, v_stride, keys, alpha[r], out + i);
        // the last 8·k columns, k < 8
        constexpr decltype(&accumulate_chunk<1>) kTail[] = {nullptr,
                                                            accumulate_chunk<1>,
                                                            accumulate_chunk<2>,
                                                            accumulate_chunk<3>,
                                                            accumulate_chunk<4>,
                                                            accumulate_chunk<5>,
                                                            accumulate_chunk<6>,
                                                            accumulate_chunk<7>};
        // With hd = 100, one 64-column chunk runs, then k = 4 covers columns 64–95 and the scalar
        // loop does 96–99.
        if (const size_t k = (hd - i) / 8) kTail[k](pr, v + i, v_stride, keys, alpha[r], out + i);
        for (i += (hd - i) / 8 * 8; i < hd; ++i) {
            float x = out[i] * alpha[r];
            for (size_t j = 0; j < keys; ++j) x = std::fma(pr[j], v[j * v_stride + i], x);
            out[i] = x;
        }
    }
}

// Positional initialization, so the entries follow the field order of AttentionKernels.
constexpr AttentionKernels kAvx2{to_f32,          block_scores,     block_softmax,
                                 block_transpose, block_accumulate, from_f32};

}  // namespace

// The table is a static constant, so the pointer stays valid for the whole program.
const AttentionKernels* avx2_attention_kernels() {
    return &kAvx2;
}

}  // namespace ml::gguf::detail
