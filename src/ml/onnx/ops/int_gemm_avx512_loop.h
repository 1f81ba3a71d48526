#pragma once

// The AVX-512 product loop, shared by the files built for AVX-512BW and for VNNI; include only
// from those files.
#include <immintrin.h>

#include <cstdint>

namespace ml::onnx::ops::detail {

// Rows are padded to 32 int16 values, one 512-bit register; four columns at a time.
template <class Step>
inline void product(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                    int32_t* c, int64_t ldc) {
    for (int64_t i = 0; i < m; ++i) {
        const int16_t* x = a + i * kp;
        int64_t j = 0;
        for (; j + 4 <= n; j += 4) {
            const int16_t* y = b + j * kp;
            __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0;
            for (int64_t p = 0; p < kp; p += 32) {
                const __m512i v = _mm512_loadu_si512(x + p);
                s0 = Step::step(s0, v, _mm512_loadu_si512(y + p));
                s1 = Step::step(s1, v, _mm512_loadu_si512(y + kp + p));
                s2 = Step::step(s2, v, _mm512_loadu_si512(y + 2 * kp + p));
                s3 = Step::step(s3, v, _mm512_loadu_si512(y + 3 * kp + p));
            }
            int32_t* out = c + i * ldc + j;
            out[0] = _mm512_reduce_add_epi32(s0);
            out[1] = _mm512_reduce_add_epi32(s1);
            out[2] = _mm512_reduce_add_epi32(s2);
            out[3] = _mm512_reduce_add_epi32(s3);
        }
        for (; j < n; ++j) {
            const int16_t* y = b + j * kp;
            __m512i s = _mm512_setzero_si512();
            for (int64_t p = 0; p < kp; p += 32)
                s = Step::step(s, _mm512_loadu_si512(x + p), _mm512_loadu_si512(y + p));
            c[i * ldc + j] = _mm512_reduce_add_epi32(s);
        }
    }
}

}  // namespace ml::onnx::ops::detail
