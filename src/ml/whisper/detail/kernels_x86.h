#pragma once

// What the AVX2 and AVX-512 kernels share: built for AVX2 and static, so each kernel file keeps a
// copy of its own (the AVX-512 one inlined into its wider code) and the linker has none to merge.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ml::whisper::detail {

// The sum of eight lanes, in the order every f32 and f16 kernel's results depend on.
__attribute__((target("avx2,fma,f16c"))) static inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_movehdup_ps(lo));
    return _mm_cvtss_f32(lo);
}

// The half-precision value at p.
__attribute__((target("avx2,fma,f16c"))) static inline float half(const std::byte* p) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return _cvtsh_ss(h);
}

}  // namespace ml::whisper::detail
