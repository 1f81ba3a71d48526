/*
 * Lays a matrix out as panels of kPanel columns, each stored row by row over k rows, with columns
 * past n zeroed so every panel is full width. Callers pack a range [p0, p1) of panels, so the work
 * can be split over threads. pack_row_panels dequantizes rows of a weight into panel columns,
 * transposing it; pack_column_panels copies an f32 matrix with row stride ldb.
 */
#include "ml/whisper/detail/gemm.h"

#include <algorithm>
#include <cstring>

#include "ml/whisper/detail/kernels.h"

namespace ml::whisper::detail {

void pack_row_panels(TensorType type, const std::byte* w, int64_t row_stride, int64_t n, int64_t k,
                     int64_t p0, int64_t p1, float* out) {
    // A row is converted 256 values at a time (a multiple of every block size) and written down
    // its panel column.
    float buffer[256];
    for (int64_t p = p0; p < p1; ++p) {
        float* panel = out + p * kPanel * k;
        const int64_t j0 = p * kPanel, cols = std::min(kPanel, n - j0);
        // Only cols columns are written below, so the short last panel is zeroed first.
        if (cols < kPanel) std::fill(panel, panel + kPanel * k, 0.0f);
        for (int64_t j = 0; j < cols; ++j) {
            const std::byte* row = w + (j0 + j) * row_stride;
            for (int64_t i = 0; i < k; i += 256) {
                const int64_t count = std::min<int64_t>(256, k - i);
                dequantize(type, row + row_bytes(type, i), buffer, count);
                float* column = panel + i * kPanel + j;
                for (int64_t t = 0; t < count; ++t) column[t * kPanel] = buffer[t];
            }
        }
    }
}

void pack_column_panels(const float* b, int64_t ldb, int64_t k, int64_t n, int64_t p0, int64_t p1,
                        float* out) {
    for (int64_t p = p0; p < p1; ++p) {
        float* panel = out + p * kPanel * k;
        const int64_t j0 = p * kPanel, cols = std::min(kPanel, n - j0);
        for (int64_t i = 0; i < k; ++i) {
            float* dst = panel + i * kPanel;
            std::memcpy(dst, b + i * ldb + j0, static_cast<size_t>(cols) * sizeof(float));
            // Pads each row of the short last panel, which this function never zeroes ahead.
            std::fill(dst + cols, dst + kPanel, 0.0f);
        }
    }
}

}  // namespace ml::whisper::detail
