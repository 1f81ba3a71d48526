// Built with -mavx2; reached only after the CPU check in quantize.cpp. Each lane does what the
// scalar loop does (IEEE divide, round half to even, the same clamps), so results are equal.
#include <immintrin.h>

#include "ml/onnx/ops/quantize.h"

namespace ml::onnx::ops::detail {

void quantize_range_avx2(const float* x, std::size_t n, float& low, float& high) {
    // min/max return their second operand when the first is NaN, so NaNs are skipped as in
    // the scalar loop, and a lane only changes for a strictly smaller (larger) value.
    __m256 lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(high);
    __m256 lo2 = lo, hi2 = hi;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = _mm256_loadu_ps(x + i), b = _mm256_loadu_ps(x + i + 8);
        lo = _mm256_min_ps(a, lo);
        hi = _mm256_max_ps(a, hi);
        lo2 = _mm256_min_ps(b, lo2);
        hi2 = _mm256_max_ps(b, hi2);
    }
    lo = _mm256_min_ps(lo2, lo);
    hi = _mm256_max_ps(hi2, hi);
    alignas(32) float l[8], h[8];
    _mm256_store_ps(l, lo);
    _mm256_store_ps(h, hi);
    for (int k = 0; k < 8; ++k) {
        low = l[k] < low ? l[k] : low;
        high = high < h[k] ? h[k] : high;
    }
    quantize_range_scalar(x + i, n - i, low, high);
}

namespace {

__m256i quantize8(const float* x, __m256 scale, __m256 zero) {
    const __m256 q = _mm256_round_ps(_mm256_div_ps(_mm256_loadu_ps(x), scale),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // max returns 0 for NaN, as the scalar clamp does.
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(q, zero), _mm256_setzero_ps()),
                                         _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(clamped);
}

}  // namespace

void quantize_uint8_avx2(const float* x, std::size_t n, float scale, float zero, uint8_t* y) {
    const __m256 s = _mm256_set1_ps(scale), z = _mm256_set1_ps(zero);
    // Packing works within 128-bit halves; the permute puts the four groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = quantize8(x + i, s, z), b = quantize8(x + i + 8, s, z);
        const __m256i c = quantize8(x + i + 16, s, z), d = quantize8(x + i + 24, s, z);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i),
                            _mm256_permutevar8x32_epi32(bytes, order));
    }
    quantize_uint8_scalar(x + i, n - i, scale, zero, y + i);
}

}  // namespace ml::onnx::ops::detail
