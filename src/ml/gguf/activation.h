#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/gguf/dot.h"
#include "ml/gguf/tensor_type.h"

namespace ml::gguf {

// Converts a float activation row to `type` (F32, F16, BF16, Q8_0, Q8_1 or Q8_K), the form
// the dot kernels of weights with that vec_dot type take. Rounding follows the reference
// engine's conversion exactly so products match its outputs.
// Requires: `n` is a multiple of the block size; `dst` holds row_bytes(type, n) bytes.
void quantize_activation(TensorType type, const float* x, void* dst, size_t n);

// Rewrites a Q8_K row of `n` values into TileBlockQ8_K blocks (the same values in the tile
// kernels' order, sums scaled by d).
// Requires: `n` is a multiple of 256; `dst` is 64-byte aligned and holds
// n / 256 · sizeof(TileBlockQ8_K) bytes.
void to_tile_q8_k(const void* src, void* dst, size_t n);

// Rewrites a Q8_K row of `n` values into PairedQ8_K pairs of blocks.
// Requires: `n` is a multiple of 256; `dst` is 64-byte aligned and holds
// tile_row_bytes(TileForm::Pairs, n) bytes.
void to_paired_q8_k(const void* src, void* dst, size_t n);

// Bytes of a row of `n` values in a tile form (`n` a multiple of 256), and the rewrite of a Q8_K
// row into it (to_tile_q8_k or to_paired_q8_k).
size_t tile_row_bytes(TileForm form, size_t n);
void to_tile_form(TileForm form, const void* src, void* dst, size_t n);

}  // namespace ml::gguf
