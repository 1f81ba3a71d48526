// Built with -mavx512f; reached only after the CPU check in activation.cpp.
#include <immintrin.h>

#include "ml/onnx/ops/activation.h"

namespace ml::onnx::ops::detail {
namespace {

// e^x for 16 lanes: x = n ln 2 + r with |r| <= ln 2 / 2, e^r by a degree-6 polynomial, 2^n put
// into the exponent; within 2 ulp of the exact value. Above the float range the result is
// about 2.4e38; below the smallest normal result it is 0. NaN is kept.
__m512 exp16(__m512 x) {
    const __m512 low = _mm512_set1_ps(-87.3365478515625f);
    // Lanes not below `low`, NaN included (an unordered compare).
    const __mmask16 kept = _mm512_cmp_ps_mask(x, low, _CMP_NLT_UQ);
    // max/min return their second operand when one is NaN: x comes second, so NaN passes.
    x = _mm512_min_ps(_mm512_set1_ps(88.3762626647949f), _mm512_max_ps(low, x));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 in two parts, so n * ln 2 is exact for the first.
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    // 2^n by the exponent field; n is within [-126, 128] after the clamp.
    return _mm512_maskz_mov_ps(kept, _mm512_scalef_ps(p, n));
}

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
        const __m512 e =
            _mm512_maskz_mov_ps(mask, exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(mask, in + i), s)));
        _mm512_mask_storeu_ps(out + i, mask, e);
        sum = _mm512_add_ps(sum, e);
    }
    return _mm512_reduce_add_ps(sum);
}

}  // namespace ml::onnx::ops::detail
