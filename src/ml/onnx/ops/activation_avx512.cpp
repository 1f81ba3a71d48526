// Built with -mavx512f; reached only after the CPU check in activation.cpp.
#include <immintrin.h>

#include "ml/onnx/ops/activation.h"
#include "ml/simd/vector_exp.h"

namespace ml::onnx::ops::detail {
namespace {

using ml::simd::exp16;

// Computes sixteen lanes at once with the shared exp16, then takes a full divide rather than a
// reciprocal estimate.
__m512 sigmoid16(__m512 x) {
    // 1 / (1 + e^-x); e^-x stays finite, so neither end becomes a NaN.
    const __m512 e = exp16(_mm512_sub_ps(_mm512_setzero_ps(), x));
    return _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_add_ps(_mm512_set1_ps(1.0f), e));
}

}  // namespace

void sigmoid_avx512(const float* in, float* out, int64_t n) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(out + i, sigmoid16(_mm512_loadu_ps(in + i)));
    if (i < n) {
        // The tail has fewer than 16 elements: n - i = 3 gives the mask 0b111, so only lanes 0 to
        // 2 are read and written, and the masked-off lanes load as zero.
        const auto mask = static_cast<__mmask16>((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(out + i, mask, sigmoid16(_mm512_maskz_loadu_ps(mask, in + i)));
    }
}

float exp_shifted_avx512(const float* in, float* out, int64_t n, float shift) {
    const __m512 s = _mm512_set1_ps(shift);
    __m512 sum = _mm512_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 e = exp16(_mm512_sub_ps(_mm512_loadu_ps(in + i), s));
        _mm512_storeu_ps(out + i, e);
        sum = _mm512_add_ps(sum, e);
    }
    if (i < n) {
        const auto mask = static_cast<__mmask16>((1u << (n - i)) - 1u);
        // The unused tail lanes hold e^(0 - shift), which is not zero, so they are zeroed before
        // joining the sum; otherwise they would add to the returned total.
        const __m512 e =
            _mm512_maskz_mov_ps(mask, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, in + i), s)));
        _mm512_mask_storeu_ps(out + i, mask, e);
        sum = _mm512_add_ps(sum, e);
    }
    // The 16 lane sums are added horizontally, so the order of addition differs from the scalar
    // form.
    return _mm512_reduce_add_ps(sum);
}

}  // namespace ml::onnx::ops::detail
