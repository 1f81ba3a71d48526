#pragma once

// The AVX-512 product loop, shared by the files built for AVX-512BW and for VNNI; include only
// from those files. Static, so each keeps a copy built for its own instruction set.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ml/simd/reduce_x86.h"

namespace ml::onnx::ops::detail {

// Rows are padded to 32 int16 values, one 512-bit register. Columns go in blocks that stay in
// the cache while every row passes over them, four rows by four columns at a time.
// 32 values of b as int16 lanes.
static inline __m512i load_b(const int16_t* p) {
    return _mm512_loadu_si512(p);
}
static inline __m512i load_b(const int8_t* p) {
    return _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// How many four-column groups ahead a one-row product fetches its weights.
inline constexpr int64_t kPrefetchGroups = 2;

template <class Step, class B>
static inline void product(int64_t m, int64_t n, int64_t kp, const int16_t* a, const B* b,
                           int32_t* c, int64_t ldc) {
    constexpr int64_t kBlock = 64;
    for (int64_t j0 = 0; j0 < n; j0 += kBlock) {
        const int64_t j1 = std::min(n, j0 + kBlock);
        int64_t i = 0;
        for (; i + 4 <= m; i += 4) {
            const int16_t* x = a + i * kp;
            int64_t j = j0;
            for (; j + 4 <= j1; j += 4) {
                const B* y = b + j * kp;
                __m512i s[4][4];
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r)
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q) s[r][q] = _mm512_setzero_si512();
                for (int64_t p = 0; p < kp; p += 32) {
                    __m512i xs[4], ys[4];
#pragma GCC unroll 4
                    for (int r = 0; r < 4; ++r) xs[r] = _mm512_loadu_si512(x + r * kp + p);
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q) ys[q] = load_b(y + q * kp + p);
#pragma GCC unroll 4
                    for (int r = 0; r < 4; ++r)
#pragma GCC unroll 4
                        for (int q = 0; q < 4; ++q) s[r][q] = Step::step(s[r][q], xs[r], ys[q]);
                }
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + (i + r) * ldc + j),
                                     simd::hsum4_i32(s[r][0], s[r][1], s[r][2], s[r][3]));
            }
            for (; j < j1; ++j) {
                const B* y = b + j * kp;
                __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(),
                                _mm512_setzero_si512(), _mm512_setzero_si512()};
                for (int64_t p = 0; p < kp; p += 32) {
                    const __m512i v = load_b(y + p);
#pragma GCC unroll 4
                    for (int r = 0; r < 4; ++r)
                        s[r] = Step::step(s[r], _mm512_loadu_si512(x + r * kp + p), v);
                }
                const __m128i sums = simd::hsum4_i32(s[0], s[1], s[2], s[3]);
                c[i * ldc + j] = _mm_extract_epi32(sums, 0);
                c[(i + 1) * ldc + j] = _mm_extract_epi32(sums, 1);
                c[(i + 2) * ldc + j] = _mm_extract_epi32(sums, 2);
                c[(i + 3) * ldc + j] = _mm_extract_epi32(sums, 3);
            }
        }
        for (; i < m; ++i) {
            const int16_t* x = a + i * kp;
            int64_t j = j0;
            // Four columns at a time, so four sums are in flight (a decoder step has one row).
            // Each column is read once, so the weights of the columns a few groups on are
            // fetched while these are summed: the hardware's own prefetch barely starts on
            // runs of under a kilobyte.
            for (; j + 4 <= j1; j += 4) {
                const B* y = b + j * kp;
                const auto ahead = reinterpret_cast<std::uintptr_t>(y + kPrefetchGroups * 4 * kp);
                __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(),
                                _mm512_setzero_si512(), _mm512_setzero_si512()};
                for (int64_t p = 0; p < kp; p += 32) {
                    const std::uintptr_t next =
                        ahead + static_cast<std::uintptr_t>(p) * 4 * sizeof(B);
#pragma GCC unroll 4
                    for (std::size_t line = 0; line < 2 * sizeof(B); ++line)
                        _mm_prefetch(reinterpret_cast<const char*>(next + 64 * line), _MM_HINT_T0);
                    const __m512i v = _mm512_loadu_si512(x + p);
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q) s[q] = Step::step(s[q], v, load_b(y + q * kp + p));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i * ldc + j),
                                 simd::hsum4_i32(s[0], s[1], s[2], s[3]));
            }
            for (; j < j1; ++j) {
                const B* y = b + j * kp;
                __m512i s = _mm512_setzero_si512();
                for (int64_t p = 0; p < kp; p += 32)
                    s = Step::step(s, _mm512_loadu_si512(x + p), load_b(y + p));
                c[i * ldc + j] = _mm512_reduce_add_epi32(s);
            }
        }
    }
}

}  // namespace ml::onnx::ops::detail
