#pragma once

// What the AVX2 and AVX-512 kernels take from ml/simd, under the names they use (static, so each
// kernel file keeps a copy of its own and the linker has none to merge).
#include <cstddef>

#include "ml/simd/half_x86.h"
#include "ml/simd/reduce_x86.h"

namespace ml::whisper::detail {

// The sum of eight lanes, in the order every f32 and f16 kernel's results depend on.
using simd::hsum;

// The half-precision value at p.
ML_SIMD_INLINE("f16c") float half(const std::byte* p) {
    return simd::load_half(p);
}

}  // namespace ml::whisper::detail
