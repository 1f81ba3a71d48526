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

// A k-quant super-block laid out for the tile kernels. Vector k of `q` holds, in bytes 8s..8s+7,
// values 32s+8k..32s+8k+7 of the block (the activations of TileBlockQ8_K take the same order), so
// the int16 lanes 4s..4s+3 of every step's products belong to the same 32 values: steps add up
// as int16 before one multiply by the scales. scales[h] lane 4s+j is the scale of values
// 32s+16h..32s+16h+15 (steps 2h and 2h+1); mins are the group mins times dmin.
struct alignas(64) TiledK {
    alignas(64) uint8_t q[kQKK];
    alignas(64) int16_t scales[2][32];
    alignas(64) float mins[kQKK / 16];
    float d;
};

// Unpacks the `blocks` super-blocks of a stored row into out[0..blocks).
using UnpackKRow = void (*)(const void* row, size_t blocks, UnpackedK* out);

// The AVX2 unpacking of a k-quant type, or nullptr for the other types.
UnpackKRow avx2_unpack_k(TensorType type);

}  // namespace ml::gguf::detail
