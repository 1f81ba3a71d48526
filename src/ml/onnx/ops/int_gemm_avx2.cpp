// Built with -mavx2; reached only after the CPU check in int_gemm.cpp.
#include <immintrin.h>

#include "ml/onnx/ops/int_gemm.h"

namespace ml::onnx::ops::detail {
namespace {

int32_t hsum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

}  // namespace

// Pairs of int16 products summed into int32 lanes (vpmaddwd), four columns at a time.
void int_gemm_avx2(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b, int32_t* c,
                   int64_t ldc) {
    for (int64_t i = 0; i < m; ++i) {
        const int16_t* x = a + i * kp;
        int64_t j = 0;
        for (; j + 4 <= n; j += 4) {
            const int16_t* y0 = b + j * kp;
            __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
            for (int64_t p = 0; p < kp; p += 16) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + p));
                s0 = _mm256_add_epi32(
                    s0, _mm256_madd_epi16(
                            v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + p))));
                s1 = _mm256_add_epi32(
                    s1, _mm256_madd_epi16(
                            v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + kp + p))));
                s2 = _mm256_add_epi32(
                    s2,
                    _mm256_madd_epi16(
                        v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + 2 * kp + p))));
                s3 = _mm256_add_epi32(
                    s3,
                    _mm256_madd_epi16(
                        v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + 3 * kp + p))));
            }
            int32_t* out = c + i * ldc + j;
            out[0] = hsum(s0);
            out[1] = hsum(s1);
            out[2] = hsum(s2);
            out[3] = hsum(s3);
        }
        for (; j < n; ++j) {
            const int16_t* y = b + j * kp;
            __m256i s = _mm256_setzero_si256();
            for (int64_t p = 0; p < kp; p += 16)
                s = _mm256_add_epi32(
                    s,
                    _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + p)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + p))));
            c[i * ldc + j] = hsum(s);
        }
    }
}

}  // namespace ml::onnx::ops::detail
