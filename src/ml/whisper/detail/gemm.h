#pragma once

// The encoder's matrix products on AVX-512: the right-hand side laid out once per product in
// column panels, the left-hand rows broadcast against them, each output tile's sums held in
// registers over the whole inner dimension. Thread-safety: any thread; the functions share
// nothing.
#include <cstddef>
#include <cstdint>

namespace ml::gguf {
enum class TensorType : uint32_t;
}

namespace ml::whisper::detail {

// Output columns of one panel: a panel is k rows of kPanel floats ([k][kPanel]), zero past the
// product's last column.
inline constexpr int64_t kPanel = 32;

inline int64_t panel_count(int64_t n) {
    return (n + kPanel - 1) / kPanel;
}

// Floats of the panels of a product of n columns over an inner dimension of k.
inline int64_t panels_size(int64_t n, int64_t k) {
    return panel_count(n) * kPanel * k;
}

// What is done to a tile's sums s as they leave the registers, in this order:
// v = alpha·s + bias[column], then v = gelu(v) when `gelu`, then y = y + v when `accumulate`,
// else y = v.
struct Epilogue {
    float alpha = 1.0f;
    const float* bias = nullptr;  // n values, or none
    bool gelu = false;
    bool accumulate = false;
};

// Panels [p0, p1) of W^T for W [n][k] stored as `type` (rows `row_stride` bytes apart), written
// at `out` + p·kPanel·k. Requires: k is a multiple of the type's block size.
void pack_row_panels(ml::gguf::TensorType type, const std::byte* w, int64_t row_stride, int64_t n,
                     int64_t k, int64_t p0, int64_t p1, float* out);

// Panels [p0, p1) of B [k][n] (f32, rows `ldb` floats apart), written as pack_row_panels
// writes them.
void pack_column_panels(const float* b, int64_t ldb, int64_t k, int64_t n, int64_t p0, int64_t p1,
                        float* out);

// Y [m][n] (rows `ldy` apart) from A [m][k] (rows `lda` apart) times the panels of an n-column
// right-hand side, finished by `e`. Each output is one sum over k in order, so a value never
// depends on how the rows are split between calls. Requires: an AVX-512 CPU.
void gemm_panels_avx512(const float* a, int64_t lda, int64_t m, int64_t k, const float* panels,
                        int64_t n, float* y, int64_t ldy, const Epilogue& e);

}  // namespace ml::whisper::detail
