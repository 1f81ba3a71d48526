// AVX2/FMA element-wise stages; this file alone is compiled for them and is only reached after
// the runtime check in dot.cpp.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "ml/gguf/blocks.h"
#include "ml/gguf/elementwise.h"
#include "ml/simd/vector_exp.h"

namespace ml::gguf::detail {
namespace {

inline __m256 silu_mul8(__m256 g, __m256 u) {
    const __m256 e = ml::simd::exp8(_mm256_sub_ps(_mm256_setzero_ps(), g));
    return _mm256_mul_ps(_mm256_div_ps(g, _mm256_add_ps(_mm256_set1_ps(1.0f), e)), u);
}

// The tail goes through the same vector steps, so a value's result never depends on where a
// range of it ends.
void silu_mul(float* gate, const float* up, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(gate + i, silu_mul8(_mm256_loadu_ps(gate + i), _mm256_loadu_ps(up + i)));
    if (i == n) return;
    float g[8] = {}, u[8] = {};
    std::copy(gate + i, gate + n, g);
    std::copy(up + i, up + n, u);
    _mm256_storeu_ps(g, silu_mul8(_mm256_loadu_ps(g), _mm256_loadu_ps(u)));
    std::copy(g, g + (n - i), gate + i);
}

// The scalar rounding exactly: the first value of the largest magnitude sets the scale, each
// product is rounded to the nearest integer (ties to even) and capped at 127.
void quantize_q8_k(const float* x, void* dst, size_t nb) {
    auto* y = static_cast<BlockQ8_K*>(dst);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (size_t i = 0; i < nb; ++i, x += kQKK) {
        __m256 top = _mm256_setzero_ps();
        for (int j = 0; j < kQKK; j += 8)
            top = _mm256_max_ps(top, _mm256_andnot_ps(sign, _mm256_loadu_ps(x + j)));
        __m128 t = _mm_max_ps(_mm256_castps256_ps128(top), _mm256_extractf128_ps(top, 1));
        t = _mm_max_ps(t, _mm_movehl_ps(t, t));
        t = _mm_max_ss(t, _mm_movehdup_ps(t));
        const float amax = _mm_cvtss_f32(t);
        if (amax == 0.0f) {
            y[i].d = 0;
            std::memset(y[i].qs, 0, sizeof(y[i].qs));
            std::memset(y[i].bsums, 0, sizeof(y[i].bsums));
            continue;
        }
        float max = 0;
        const __m256 va = _mm256_set1_ps(amax);
        for (int j = 0; j < kQKK; j += 8) {
            const int hit = _mm256_movemask_ps(
                _mm256_cmp_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(x + j)), va, _CMP_EQ_OQ));
            if (hit) {
                max = x[j + __builtin_ctz(static_cast<unsigned>(hit))];
                break;
            }
        }
        const float iscale = -127.f / max;
        const __m256 vs = _mm256_set1_ps(iscale);
        const __m256i cap = _mm256_set1_epi32(127);
        for (int j = 0; j < kQKK; j += 32) {
            __m256i q[4];
            for (int c = 0; c < 4; ++c)
                q[c] = _mm256_min_epi32(
                    _mm256_cvtps_epi32(_mm256_mul_ps(vs, _mm256_loadu_ps(x + j + 8 * c))), cap);
            const __m256i bytes =
                _mm256_packs_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(y[i].qs + j),
                                _mm256_permutevar8x32_epi32(bytes, order));
        }
        for (int g = 0; g < kQKK / 16; ++g) {
            int sum = 0;
            for (int k = 0; k < 16; ++k) sum += y[i].qs[g * 16 + k];
            y[i].bsums[g] = static_cast<int16_t>(sum);
        }
        y[i].d = 1 / iscale;
    }
}

constexpr ElementwiseKernels kAvx2{silu_mul, quantize_q8_k};

}  // namespace

const ElementwiseKernels* avx2_elementwise_kernels() {
    return &kAvx2;
}

}  // namespace ml::gguf::detail
