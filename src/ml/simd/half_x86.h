#pragma once

// Half-precision (IEEE fp16) reads and writes by the F16C instructions: exact like the table of
// ml/half.h, without its cache traffic. Include from kernel files built for the extensions named.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "ml/simd/target_x86.h"

namespace ml::simd {

ML_SIMD_INLINE("f16c") float half_to_float(uint16_t h) {
    return _cvtsh_ss(h);
}

// The half value stored at p (any alignment).
ML_SIMD_INLINE("f16c") float load_half(const void* p) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return _cvtsh_ss(h);
}

// Eight half values from p (any alignment).
ML_SIMD_INLINE("f16c") __m256 load_half8(const void* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

// Sixteen half values from p (any alignment).
ML_SIMD_INLINE("avx512f") __m512 load_half16(const void* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(static_cast<const __m256i*>(p)));
}

// v rounded to half (to nearest, ties to even) into p[0..8).
ML_SIMD_INLINE("f16c") void store_half8(void* p, __m256 v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
}

}  // namespace ml::simd
