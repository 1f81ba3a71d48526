#pragma once

// The AVX-512 product loop, shared by the files built for AVX-512BW and for VNNI; include only
// from those files.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

namespace ml::onnx::ops::detail {

// Rows are padded to 32 int16 values, one 512-bit register. Columns go in blocks that stay in
// the cache while every row passes over them, four rows by four columns at a time.
template <class Step>
inline void product(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                    int32_t* c, int64_t ldc) {
    constexpr int64_t kBlock = 64;
    for (int64_t j0 = 0; j0 < n; j0 += kBlock) {
        const int64_t j1 = std::min(n, j0 + kBlock);
        int64_t i = 0;
        for (; i + 4 <= m; i += 4) {
            const int16_t* x = a + i * kp;
            int64_t j = j0;
            for (; j + 4 <= j1; j += 4) {
                const int16_t* y = b + j * kp;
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
                    for (int q = 0; q < 4; ++q) ys[q] = _mm512_loadu_si512(y + q * kp + p);
#pragma GCC unroll 4
                    for (int r = 0; r < 4; ++r)
#pragma GCC unroll 4
                        for (int q = 0; q < 4; ++q) s[r][q] = Step::step(s[r][q], xs[r], ys[q]);
                }
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r)
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q) c[(i + r) * ldc + j + q] = _mm512_reduce_add_epi32(s[r][q]);
            }
            for (; j < j1; ++j) {
                const int16_t* y = b + j * kp;
                __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                                _mm512_setzero_si512()};
                for (int64_t p = 0; p < kp; p += 32) {
                    const __m512i v = _mm512_loadu_si512(y + p);
#pragma GCC unroll 4
                    for (int r = 0; r < 4; ++r) s[r] = Step::step(s[r], _mm512_loadu_si512(x + r * kp + p), v);
                }
                for (int r = 0; r < 4; ++r) c[(i + r) * ldc + j] = _mm512_reduce_add_epi32(s[r]);
            }
        }
        for (; i < m; ++i) {
            const int16_t* x = a + i * kp;
            for (int64_t j = j0; j < j1; ++j) {
                const int16_t* y = b + j * kp;
                __m512i s = _mm512_setzero_si512();
                for (int64_t p = 0; p < kp; p += 32)
                    s = Step::step(s, _mm512_loadu_si512(x + p), _mm512_loadu_si512(y + p));
                c[i * ldc + j] = _mm512_reduce_add_epi32(s);
            }
        }
    }
}

}  // namespace ml::onnx::ops::detail
