/*
 * Picks the dot-product kernels for a weight type at an instruction-set level and sizes the row
 * blocks of the tile kernels. The single-row and many-row lookups step down through the levels
 * until one has a kernel for the type. The tile lookup takes the exact level only.
 */
#include "ml/gguf/dot.h"

#include <algorithm>

namespace ml::gguf {

Isa detected_isa() {
    return simd::detected_level();
}

// Levels compare by order: any level at or above Avx512 tries that table first, then Avx2, and
// finally the scalar table.
DotKernel dot_kernel(TensorType type, Isa isa) {
    if (isa >= Isa::Avx512)
        if (auto kernel = detail::avx512_kernel(type)) return kernel;
    if (isa >= Isa::Avx2)
        if (auto kernel = detail::avx2_kernel(type)) return kernel;
    return detail::scalar_kernel(type);
}

// This path has no Avx512 table, so Avx512 levels use the Avx2 many-row kernels.
DotRowsKernel dot_rows_kernel(TensorType type, Isa isa) {
    if (isa >= Isa::Avx2)
        if (auto kernel = detail::avx2_rows_kernel(type)) return kernel;
    return detail::scalar_rows_kernel(type);
}

// Unlike the lookups above, there is no fallback: a type missing at the exact level gives nullptr.
DotTileKernel dot_tile_kernel(TensorType type, Isa isa) {
    switch (isa) {
        case Isa::Avx512Vnni:
            return detail::vnni_tile_kernel(type);
        case Isa::Avx512:
            return detail::avx512_tile_kernel(type);
        case Isa::Avx2:
            return detail::avx2_tile_kernel(type);
        default:
            return nullptr;
    }
}

// Only Avx512Vnni takes paired activation rows.
TileForm tile_form(Isa isa) {
    return isa == Isa::Avx512Vnni ? TileForm::Pairs : TileForm::Steps;
}

namespace detail {

// Rows are the budget divided by the row size, rounded down to a multiple of `multiple` and
// clamped to [multiple, max_rows]. std::clamp needs multiple ≤ max_rows. Example: 65536 / 1000 =
// 65, rounded to 64 with multiple 4, which stays 64 under max_rows 64.
TilePlan tile_plan(size_t row_bytes, size_t panel_bytes, size_t act_row_bytes, size_t act_bytes,
                   size_t multiple, size_t max_rows) {
    // max(bytes, 1) keeps a zero row size from dividing by zero.
    auto rows = [&](size_t budget, size_t bytes) {
        return std::clamp(budget / std::max<size_t>(bytes, 1) / multiple * multiple, multiple,
                          max_rows);
    };
    return {rows(panel_bytes, row_bytes), rows(act_bytes, act_row_bytes)};
}

}  // namespace detail

}  // namespace ml::gguf
