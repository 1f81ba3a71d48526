// AVX-512 dot kernels; this file alone is compiled with -mavx512f -mavx512bw -mavx512vl -mfma
// -mf16c and is only reached after the runtime check in dot.cpp. Types without a kernel here
// use the AVX2 ones.
#include <immintrin.h>
#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"

namespace ml::gguf::detail {
namespace {

// Two 32-byte halves, `lo` in lanes 0-31.
inline __m512i join(__m256i lo, __m256i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

inline __m256i load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Sum of products of 64 signed bytes, as 16 int32 lanes. There is no 512-bit vpsignb: the
// sign of x moves onto y through a mask, and |x| is the unsigned operand.
inline __m512i dot_i8(__m512i x, __m512i y) {
    const __m512i sy = _mm512_mask_sub_epi8(y, _mm512_movepi8_mask(x), _mm512_setzero_si512(), y);
    return _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_abs_epi8(x), sy), _mm512_set1_epi16(1));
}

// 0, 1, ..., 31 as int16 lanes: shifted, the index of a scale in a permutation.
inline __m512i lane_index16() {
    return _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                            13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

float dot_f32(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const float*>(row);
    auto* y = static_cast<const float*>(act);
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm512_fmadd_ps(_mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i), a0);
        a1 = _mm512_fmadd_ps(_mm512_loadu_ps(x + i + 16), _mm512_loadu_ps(y + i + 16), a1);
    }
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
    for (; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

float dot_f16(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const uint16_t*>(row);
    auto* y = static_cast<const uint16_t*>(act);
    auto load = [](const uint16_t* p) { return _mm512_cvtph_ps(load256(p)); };
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm512_fmadd_ps(load(x + i), load(y + i), a0);
        a1 = _mm512_fmadd_ps(load(x + i + 16), load(y + i + 16), a1);
    }
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
    for (; i < n; ++i) sum += fp16_to_fp32(x[i]) * fp16_to_fp32(y[i]);
    return sum;
}

// Two blocks per step: lanes 0-7 hold the first block's sums, lanes 8-15 the second's.
float dot_q8_0(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ8_0*>(row);
    auto* y = static_cast<const BlockQ8_0*>(act);
    const size_t nb = n / kQK;
    __m512 acc = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 2 <= nb; i += 2) {
        const __m512i qx = join(load256(x[i].qs), load256(x[i + 1].qs));
        const __m512i qy = join(load256(y[i].qs), load256(y[i + 1].qs));
        const __m512 d = _mm512_mask_blend_ps(
            0xff00, _mm512_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d)),
            _mm512_set1_ps(fp16_to_fp32(x[i + 1].d) * fp16_to_fp32(y[i + 1].d)));
        acc = _mm512_fmadd_ps(d, _mm512_cvtepi32_ps(dot_i8(qx, qy)), acc);
    }
    if (i < nb) {  // an odd last block, with zero upper lanes
        const __m512i qx = _mm512_zextsi256_si512(load256(x[i].qs));
        const __m512i qy = _mm512_zextsi256_si512(load256(y[i].qs));
        const __m512 d = _mm512_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
        acc = _mm512_fmadd_ps(d, _mm512_cvtepi32_ps(dot_i8(qx, qy)), acc);
    }
    return _mm512_reduce_add_ps(acc);
}

// Each step takes 32 stored bytes: low nibbles (sub-block 2j) in lanes 0-31, high nibbles
// (sub-block 2j+1) in lanes 32-63, against 64 contiguous activations.
float dot_q4_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ4_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m512i mask = _mm512_set1_epi8(0x0F);
    // int16 lane k of step j's scale vector takes scale 2j + k/16
    const __m512i half_index = _mm512_srli_epi16(lane_index16(), 4);
    __m512 acc = _mm512_setzero_ps();
    __m256 acc_min = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        uint32_t u[4];
        unpack_q4_k_scales(x[i].scales, u);

        // mins · (sums of 16 activations), each min covering two sums
        const __m128i m8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 2));
        const __m256i mins16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(m8, m8));
        const __m256i summs = _mm256_madd_epi16(load256(y[i].bsums), mins16);

        const __m512i scales16 = _mm512_castsi128_si512(
            _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u))));
        const uint8_t* q4 = x[i].qs;
        const int8_t* q8 = y[i].qs;
        __m512i sumi = _mm512_setzero_si512();
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256i q = load256(q4 + 32 * j);
            const __m512i qx = _mm512_and_si512(join(q, _mm256_srli_epi16(q, 4)), mask);
            const __m512i qy = _mm512_loadu_si512(q8 + 64 * j);
            const __m512i scale = _mm512_permutexvar_epi16(
                _mm512_add_epi16(half_index, _mm512_set1_epi16(static_cast<int16_t>(2 * j))),
                scales16);
            sumi = _mm512_add_epi32(sumi, _mm512_madd_epi16(_mm512_maddubs_epi16(qx, qy), scale));
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        const float dmin = y[i].d * fp16_to_fp32(x[i].dmin);
        acc = _mm512_fmadd_ps(_mm512_set1_ps(d), _mm512_cvtepi32_ps(sumi), acc);
        acc_min = _mm256_fmadd_ps(_mm256_set1_ps(dmin), _mm256_cvtepi32_ps(summs), acc_min);
    }
    return _mm512_reduce_add_ps(_mm512_sub_ps(acc, _mm512_zextps256_ps512(acc_min)));
}

// Each half of a super-block is two steps of 64 values: the low nibbles of its 64 ql bytes
// with qh bits 0-1 and 2-3, then the high nibbles with bits 4-5 and 6-7.
float dot_q6_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ6_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m512i m4 = _mm512_set1_epi8(0x0F);
    const __m512i m2 = _mm512_set1_epi8(0x03);
    // int16 lane k of a step's scale vector takes the step's first scale + k/8
    const __m512i eighth_index = _mm512_srli_epi16(lane_index16(), 3);
    __m512 acc = _mm512_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        // the -32 offset of every value, taken out through the activation's 16-element sums
        const __m256i scales16 =
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[i].scales)));
        const __m256i offset = _mm256_mullo_epi32(_mm256_madd_epi16(load256(y[i].bsums), scales16),
                                                  _mm256_set1_epi32(-32));
        __m512i sumi = _mm512_zextsi256_si512(offset);

        const __m512i scales = _mm512_castsi256_si512(scales16);
        const uint8_t* ql = x[i].ql;
        const uint8_t* qh = x[i].qh;
        const int8_t* q8 = y[i].qs;
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const __m512i l = _mm512_loadu_si512(ql);
            const __m256i h256 = load256(qh);
            const __m512i h = join(h256, _mm256_srli_epi16(h256, 2));
            const __m512i q01 = _mm512_or_si512(_mm512_and_si512(l, m4),
                                                _mm512_slli_epi16(_mm512_and_si512(h, m2), 4));
            const __m512i q23 = _mm512_or_si512(
                _mm512_and_si512(_mm512_srli_epi16(l, 4), m4),
                _mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(h, 4), m2), 4));
            const __m512i s01 = _mm512_permutexvar_epi16(
                _mm512_add_epi16(eighth_index, _mm512_set1_epi16(static_cast<int16_t>(8 * half))),
                scales);
            const __m512i s23 = _mm512_permutexvar_epi16(
                _mm512_add_epi16(eighth_index,
                                 _mm512_set1_epi16(static_cast<int16_t>(8 * half + 4))),
                scales);
            const __m512i p01 =
                _mm512_madd_epi16(_mm512_maddubs_epi16(q01, _mm512_loadu_si512(q8)), s01);
            const __m512i p23 =
                _mm512_madd_epi16(_mm512_maddubs_epi16(q23, _mm512_loadu_si512(q8 + 64)), s23);
            sumi = _mm512_add_epi32(sumi, _mm512_add_epi32(p01, p23));
            ql += 64;
            qh += 32;
            q8 += 128;
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        acc = _mm512_fmadd_ps(_mm512_set1_ps(d), _mm512_cvtepi32_ps(sumi), acc);
    }
    return _mm512_reduce_add_ps(acc);
}

}  // namespace

DotKernel avx512_kernel(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return dot_f32;
        case TensorType::F16:
            return dot_f16;
        case TensorType::Q8_0:
            return dot_q8_0;
        case TensorType::Q4_K:
            return dot_q4_k;
        case TensorType::Q6_K:
            return dot_q6_k;
        default:
            return nullptr;
    }
}

}  // namespace ml::gguf::detail
