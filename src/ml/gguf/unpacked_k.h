#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/gguf/blocks.h"
#include "ml/gguf/tensor_type.h"

namespace ml::gguf::detail {

// A k-quant super-block unpacked once for many activation rows: unsigned values (below 64) in
// element order, for each 32 values the scales of their two 16-value groups as 16-bit lanes,
// for each group the weight of its activation sum, and the block's two factors. The block's
// dot product with a Q8_K block y is
//   y.d·(d·Σ_g scale_g·Σ_{l∈g} q_l·y_l − dmin·Σ_g min_g·y.bsums_g).
struct alignas(64) UnpackedK {
    alignas(64) uint8_t q[kQKK];
    alignas(64) int16_t scales[kQKK / 32][16];
    alignas(32) int16_t mins[kQKK / 16];
    float d, dmin;
};

// Unpacks the `blocks` super-blocks of a stored row into out[0..blocks).
using UnpackKRow = void (*)(const void* row, size_t blocks, UnpackedK* out);

// The AVX2 unpacking of a k-quant type, or nullptr for the other types.
UnpackKRow avx2_unpack_k(TensorType type);

}  // namespace ml::gguf::detail
