// AVX-512 dot kernels; this file alone is compiled with -mavx512f -mavx512bw -mavx512vl -mfma
// -mf16c and is only reached after the runtime check in dot.cpp. Types without a kernel here
// use the AVX2 ones.
#include <immintrin.h>

#include <cstring>

#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"

namespace ml::gguf::detail {
namespace {

float dot_f32(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const float*>(row);
    auto* y = static_cast<const float*>(act);
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm512_fmadd_ps(_mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i), a0);
        a1 = _mm512_fmadd_ps(_mm512_loadu_ps(x + i + 16), _mm512_loadu_ps(y + i + 16), a1);
    }
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
    for (; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

float dot_f16(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const uint16_t*>(row);
    auto* y = static_cast<const uint16_t*>(act);
    auto load = [](const uint16_t* p) {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    };
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm512_fmadd_ps(load(x + i), load(y + i), a0);
        a1 = _mm512_fmadd_ps(load(x + i + 16), load(y + i + 16), a1);
    }
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
    for (; i < n; ++i) sum += fp16_to_fp32(x[i]) * fp16_to_fp32(y[i]);
    return sum;
}

}  // namespace

DotKernel avx512_kernel(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return dot_f32;
        case TensorType::F16:
            return dot_f16;
        default:
            return nullptr;
    }
}

}  // namespace ml::gguf::detail
