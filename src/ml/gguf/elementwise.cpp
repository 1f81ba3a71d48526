#include "ml/gguf/elementwise.h"

#include <cmath>

namespace ml::gguf::detail {
namespace {

void silu_mul(float* gate, const float* up, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float g = gate[i];
        gate[i] = g / (1.0f + std::exp(-g)) * up[i];
    }
}

constexpr ElementwiseKernels kScalar{silu_mul};

}  // namespace

const ElementwiseKernels& elementwise_kernels(Isa isa) {
    if (isa != Isa::Scalar)
        if (const ElementwiseKernels* kernels = avx2_elementwise_kernels()) return *kernels;
    return kScalar;
}

}  // namespace ml::gguf::detail
