// The encoder's attention softmax for AVX-512, built with the instruction flags that
// ml/simd/vector_exp.h needs and called only after a CPU check.
#include <immintrin.h>

#include <cmath>

#include "ml/simd/vector_exp.h"
#include "ml/whisper/detail/kernels.h"

namespace ml::whisper::detail {

void softmax_row_avx512(float* x, int64_t n) {
    const int64_t full = n / 16 * 16;
    const __mmask16 tail = static_cast<__mmask16>((1u << (n - full)) - 1);
    __m512 top = _mm512_set1_ps(-INFINITY);
    for (int64_t i = 0; i < full; i += 16) top = _mm512_max_ps(top, _mm512_loadu_ps(x + i));
    if (tail) top = _mm512_mask_max_ps(top, tail, top, _mm512_maskz_loadu_ps(tail, x + full));
    const __m512 max = _mm512_set1_ps(_mm512_reduce_max_ps(top));
    __m512 sum = _mm512_setzero_ps();
    for (int64_t i = 0; i < full; i += 16) {
        const __m512 e = ml::simd::exp16(_mm512_sub_ps(_mm512_loadu_ps(x + i), max));
        _mm512_storeu_ps(x + i, e);
        sum = _mm512_add_ps(sum, e);
    }
    if (tail) {
        const __m512 e = _mm512_maskz_mov_ps(
            tail, ml::simd::exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, x + full), max)));
        _mm512_mask_storeu_ps(x + full, tail, e);
        sum = _mm512_add_ps(sum, e);
    }
    const __m512 inv = _mm512_set1_ps(1.0f / _mm512_reduce_add_ps(sum));
    for (int64_t i = 0; i < full; i += 16)
        _mm512_storeu_ps(x + i, _mm512_mul_ps(_mm512_loadu_ps(x + i), inv));
    if (tail)
        _mm512_mask_storeu_ps(x + full, tail,
                              _mm512_mul_ps(_mm512_maskz_loadu_ps(tail, x + full), inv));
}

}  // namespace ml::whisper::detail
