#pragma once

// The loop of the tile kernels that hold a tile's sums in registers (dot_avx2.cpp,
// dot_avx512.cpp). Static, so each of those files keeps a copy built for its own instruction set.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ml/gguf/dot.h"
#include "ml/simd/file_vector.h"

namespace ml::gguf::detail {

// Weight rows unpacked a panel at a time (`unpack(row, out)` writes one row's `units` tiles), the
// panel taken against blocks of activation rows, kRows weight rows by kActs activation rows a call
// of `tile(u, y, rows, acts, out)`: u[kRows] and y[kActs] point at rows (a short group repeats its
// first row), out at the group's first product, `rows` and `acts` say how many are real.
template <size_t kRows, size_t kActs, class Tile, class Y, class Unpack, class TileFn>
static void tile_panels(const TilePlan& plan, size_t units, const void* rows, size_t row_stride,
                        size_t row_count, const void* act, size_t stride, size_t count, float* out,
                        size_t out_stride, simd::FileVector<Tile>& panel, const Unpack& unpack,
                        const TileFn& tile) {
    if (panel.size() < plan.panel_rows * units) panel.resize(plan.panel_rows * units);
    const auto* a = static_cast<const uint8_t*>(act);
    for (size_t r0 = 0; r0 < row_count; r0 += plan.panel_rows) {
        const size_t panel_rows = std::min(plan.panel_rows, row_count - r0);
        for (size_t r = 0; r < panel_rows; ++r)
            unpack(static_cast<const uint8_t*>(rows) + (r0 + r) * row_stride, &panel[r * units]);
        for (size_t a0 = 0; a0 < count; a0 += plan.act_rows) {
            const size_t acts = std::min(plan.act_rows, count - a0);
            for (size_t g = 0; g < panel_rows; g += kRows) {
                const size_t group = std::min(kRows, panel_rows - g);
                const Tile* u[kRows];
                for (size_t r = 0; r < kRows; ++r) u[r] = &panel[(g + (r < group ? r : 0)) * units];
                for (size_t h = 0; h < acts; h += kActs) {
                    const size_t rows_a = std::min(kActs, acts - h);
                    const Y* y[kActs];
                    for (size_t i = 0; i < kActs; ++i)
                        y[i] = reinterpret_cast<const Y*>(a +
                                                          (a0 + h + (i < rows_a ? i : 0)) * stride);
                    tile(u, y, group, rows_a, out + (a0 + h) * out_stride + r0 + g);
                }
            }
        }
    }
}

}  // namespace ml::gguf::detail
