#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ml/gguf/tensor_type.h"
#include "ml/simd/dispatch.h"

namespace ml::gguf {

// Dot product of `n` stored values of a weight row with an activation row already converted
// to the weight type's vec_dot_type (see activation.h). Works on the stored blocks directly.
using DotKernel = float (*)(size_t n, const void* row, const void* activation);

// Dot products of one weight row with `count` activation rows `stride` bytes apart, into
// out[0..count): the weight blocks are unpacked once for all of them. Each result equals the
// DotKernel's for that pair up to float rounding.
using DotRowsKernel = void (*)(size_t n, const void* row, const void* activations, size_t stride,
                               size_t count, float* out);

// Dot products of `row_count` weight rows `row_stride` bytes apart with `count` activation rows
// `stride` bytes apart, in the tile form of the level (`tile_form`; 64-byte aligned rows, see
// to_tile_form); the product of weight row r and activation row a goes to out[a·out_stride + r].
// Weight rows are unpacked once per call, a panel at a time, and taken against blocks of
// activation rows that stay in cache beside them, several of each held in registers. Each result
// equals the DotKernel's up to float rounding.
using DotTileKernel = void (*)(size_t n, const void* rows, size_t row_stride, size_t row_count,
                               const void* activations, size_t stride, size_t count, float* out,
                               size_t out_stride);

// Instruction-set levels with kernels of their own. Avx512Vnni adds the 4-byte dot product
// instruction (tile kernels only; the other kernels are the Avx512 ones).
using Isa = simd::Level;

// The best level this CPU runs.
Isa detected_isa();

// The activation forms of the tile kernels: TileBlockQ8_K rows (Steps) or PairedQ8_K rows (Pairs).
enum class TileForm { Steps, Pairs };
// The form the tile kernels of `isa` take.
TileForm tile_form(Isa isa = detected_isa());

// The kernel for `type` at `isa`, or at the best lower level that has one for it.
// Requires: `type` is a weight type (not Q8_1 or Q8_K) and `isa` runs on this CPU.
DotKernel dot_kernel(TensorType type, Isa isa = detected_isa());
// The many-row kernel for `type` at `isa` or at the best lower level that has one, or nullptr
// for the float types (the caller then takes another path).
DotRowsKernel dot_rows_kernel(TensorType type, Isa isa = detected_isa());

// The tile kernel for `type` at `isa`, or nullptr where that level has none (the caller then
// takes the many-row kernel).
DotTileKernel dot_tile_kernel(TensorType type, Isa isa = detected_isa());

namespace detail {
DotKernel scalar_kernel(TensorType type);
DotRowsKernel scalar_rows_kernel(TensorType type);  // nullptr for the float types
DotKernel avx2_kernel(TensorType type);             // nullptr where none
DotKernel avx512_kernel(TensorType type);           // nullptr where none
DotRowsKernel avx2_rows_kernel(TensorType type);    // nullptr where none
DotTileKernel avx2_tile_kernel(TensorType type);    // nullptr where none
DotTileKernel avx512_tile_kernel(TensorType type);  // nullptr where none
DotTileKernel vnni_tile_kernel(TensorType type);    // nullptr where none

// How a tile kernel walks its rows: weight rows unpacked at once (a panel) and activation rows
// taken against them at once, each a multiple of `multiple`: the panel about `panel_bytes` of
// unpacked rows of `row_bytes`, the activation block about `act_bytes` of rows of `act_row_bytes`,
// neither above `max_rows`.
struct TilePlan {
    size_t panel_rows, act_rows;
};
TilePlan tile_plan(size_t row_bytes, size_t panel_bytes, size_t act_row_bytes, size_t act_bytes,
                   size_t multiple, size_t max_rows);

// The eight 6-bit scales (bytes 0-7 of `out`) and mins (bytes 8-15) of a Q4_K super-block, from
// its 12 stored bytes: all at once the values scale_min_k4 reads one by one. Static, so each
// kernel file keeps a copy built for its own instruction set.
static inline void unpack_q4_k_scales(const uint8_t* packed, uint32_t out[4]) {
    std::memcpy(out, packed, 12);
    const uint32_t mins_low = out[1] & 0x3f3f3f3f;
    out[3] = ((out[2] >> 4) & 0x0f0f0f0f) | (((out[1] >> 6) & 0x03030303) << 4);
    out[1] = (out[2] & 0x0f0f0f0f) | (((out[0] >> 6) & 0x03030303) << 4);
    out[0] &= 0x3f3f3f3f;
    out[2] = mins_low;
}
}  // namespace detail

}  // namespace ml::gguf
