#pragma once

// Building blocks of integer dot products: pairs of products summed into int32 lanes. Include from
// kernel files built for the extensions named.
#include <immintrin.h>

#include "ml/simd/target_x86.h"

namespace ml::simd {

// acc + the sums of adjacent pairs of int16 products x·y, per int32 lane (vpmaddwd).
ML_SIMD_INLINE("avx2") __m256i madd_add(__m256i acc, __m256i x, __m256i y) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(x, y));
}
ML_SIMD_INLINE("avx512bw") __m512i madd_add(__m512i acc, __m512i x, __m512i y) {
    return _mm512_add_epi32(acc, _mm512_madd_epi16(x, y));
}

// Sum of products of 32 unsigned bytes (below 128) with 32 signed ones, as 8 int32 lanes.
ML_SIMD_INLINE("avx2") __m256i dot_u8_i8(__m256i x, __m256i y) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(x, y), _mm256_set1_epi16(1));
}

// Sum of products of 32 signed bytes, as 8 int32 lanes: |x| is the unsigned operand and the sign
// of x moves onto y.
ML_SIMD_INLINE("avx2") __m256i dot_i8(__m256i x, __m256i y) {
    const __m256i ax = _mm256_sign_epi8(x, x);
    const __m256i sy = _mm256_sign_epi8(y, x);
    return _mm256_madd_epi16(_mm256_maddubs_epi16(ax, sy), _mm256_set1_epi16(1));
}

// Sum of products of 64 signed bytes, as 16 int32 lanes. There is no 512-bit vpsignb: the sign of
// x moves onto y through a mask.
ML_SIMD_INLINE("avx512bw") __m512i dot_i8(__m512i x, __m512i y) {
    const __m512i sy = _mm512_mask_sub_epi8(y, _mm512_movepi8_mask(x), _mm512_setzero_si512(), y);
    return _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_abs_epi8(x), sy), _mm512_set1_epi16(1));
}

}  // namespace ml::simd
