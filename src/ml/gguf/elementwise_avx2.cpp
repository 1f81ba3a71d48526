// AVX2/FMA element-wise stages; this file alone is compiled for them and is only reached after
// the runtime check in dot.cpp.
#include <immintrin.h>

#include <algorithm>

#include "ml/gguf/elementwise.h"
#include "ml/gguf/exp_avx2.h"

namespace ml::gguf::detail {
namespace {

inline __m256 silu_mul8(__m256 g, __m256 u) {
    const __m256 e = exp_ps(_mm256_sub_ps(_mm256_setzero_ps(), g));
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

constexpr ElementwiseKernels kAvx2{silu_mul};

}  // namespace

const ElementwiseKernels* avx2_elementwise_kernels() {
    return &kAvx2;
}

}  // namespace ml::gguf::detail
