#include "ml/gguf/elementwise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ml/gguf/blocks.h"

namespace ml::gguf::detail {
namespace {

void silu_mul(float* gate, const float* up, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float g = gate[i];
        gate[i] = g / (1.0f + std::exp(-g)) * up[i];
    }
}

// Q8_K's rounding: add 1.5·2^23 and read the low mantissa bits.
inline int nearest_int(float v) {
    float shifted = v + 12582912.f;
    int32_t bits;
    std::memcpy(&bits, &shifted, 4);
    return (bits & 0x007fffff) - 0x00400000;
}

void quantize_q8_k(const float* x, void* dst, size_t nb) {
    auto* y = static_cast<BlockQ8_K*>(dst);
    for (size_t i = 0; i < nb; ++i, x += kQKK) {
        float max = 0, amax = 0;
        for (int j = 0; j < kQKK; ++j) {
            float ax = std::fabs(x[j]);
            if (ax > amax) {
                amax = ax;
                max = x[j];
            }
        }
        if (amax == 0.0f) {
            y[i].d = 0;
            std::memset(y[i].qs, 0, sizeof(y[i].qs));
            std::memset(y[i].bsums, 0, sizeof(y[i].bsums));
            continue;
        }
        const float iscale = -127.f / max;
        for (int j = 0; j < kQKK; ++j) {
            int v = nearest_int(iscale * x[j]);
            y[i].qs[j] = static_cast<int8_t>(std::min(127, v));
        }
        for (int j = 0; j < kQKK / 16; ++j) {
            int sum = 0;
            for (int k = 0; k < 16; ++k) sum += y[i].qs[j * 16 + k];
            y[i].bsums[j] = static_cast<int16_t>(sum);
        }
        y[i].d = 1 / iscale;
    }
}

constexpr ElementwiseKernels kScalar{silu_mul, quantize_q8_k};

}  // namespace

const ElementwiseKernels& elementwise_kernels(Isa isa) {
    if (isa != Isa::Scalar)
        if (const ElementwiseKernels* kernels = avx2_elementwise_kernels()) return *kernels;
    return kScalar;
}

}  // namespace ml::gguf::detail
