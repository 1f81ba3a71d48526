#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace ml {
class ThreadPool;
}

namespace ml::onnx::ops {

// Products against a constant right-hand matrix (a model's weights), which is laid out once
// for the kernels instead of on every call: B's columns are cut into panels of kPanelWidth,
// each panel stored as k rows of kPanelWidth floats in a row, zero past B's last column.
inline constexpr int64_t kPanelWidth = 32;

// B prepared for packed_gemm. A value that owns its panels (aligned to 64 bytes).
// Thread-safety: immutable once packed; any number of products may read it at once.
class PackedMatrix {
public:
    PackedMatrix() = default;
    // Packs B [k x n], row-major with leading dimension ldb; with `transposed`, B is given as
    // its transpose [n x k] (leading dimension ldb).
    static PackedMatrix pack(const float* b, int64_t k, int64_t n, int64_t ldb, bool transposed);

    int64_t k() const { return m_k; }
    int64_t n() const { return m_n; }
    int64_t panels() const { return (m_n + kPanelWidth - 1) / kPanelWidth; }
    // Panel p: k rows of kPanelWidth floats for columns [p * kPanelWidth, ...).
    const float* panel(int64_t p) const { return m_data.get() + p * m_k * kPanelWidth; }
    bool empty() const { return !m_data; }

private:
    struct Free {
        void operator()(float* p) const;
    };
    int64_t m_k = 0, m_n = 0;
    std::unique_ptr<float[], Free> m_data;
};

// One tile of C: rows [0, rows) (rows <= the variant's `rows`) and columns [0, cols)
// (cols <= kPanelWidth) of alpha * A * panel + beta * C; C is not read when beta is 0.
using PackedKernelFn = void (*)(int64_t rows, int64_t cols, int64_t k, const float* a, int64_t lda,
                                const float* panel, float* c, int64_t ldc, float alpha, float beta);

struct PackedGemmVariant {
    const char* name;  // "scalar", "avx2", "avx512"
    PackedKernelFn fn;
    int64_t rows;  // rows of C per kernel call
};

// The variants this CPU runs, scalar first and the fastest last.
std::span<const PackedGemmVariant> packed_gemm_variants();
// The fastest variant, chosen once.
const PackedGemmVariant& packed_gemm_best();

// What the product does to each element of C after writing it, while the tile is in the cache:
// adds bias[column] (when given), applies x * sigmoid(x) (with `silu`), then multiplies by the
// same element of `factor` (when given).
struct PackedEpilogue {
    const float* bias = nullptr;  // n values
    bool silu = false;
    const float* factor = nullptr;  // m x n, rows `factor_stride` apart
    int64_t factor_stride = 0;
    bool empty() const { return !bias && !silu && !factor; }
};

// C[m x n] = alpha * A[m x k] * B + beta * C (C is not read when beta is 0), A row-major with
// leading dimension lda, over `pool` (null: the calling thread). The work is cut into blocks
// of B's panels (each thread streams only its part of the weights) and, when there are few
// panels for the threads, of A's rows. Each element of C is summed over k in order by one
// kernel call, so the result does not depend on the threads. The epilogue follows the sum.
void packed_gemm(int64_t m, const float* a, int64_t lda, const PackedMatrix& b, float* c,
                 int64_t ldc, float alpha, float beta, ml::ThreadPool* pool,
                 const PackedGemmVariant& variant = packed_gemm_best(),
                 const PackedEpilogue& epilogue = {});

namespace detail {
void packed_kernel_scalar(int64_t rows, int64_t cols, int64_t k, const float* a, int64_t lda,
                          const float* panel, float* c, int64_t ldc, float alpha, float beta);
void packed_kernel_avx2(int64_t rows, int64_t cols, int64_t k, const float* a, int64_t lda,
                        const float* panel, float* c, int64_t ldc, float alpha, float beta);
void packed_kernel_avx512(int64_t rows, int64_t cols, int64_t k, const float* a, int64_t lda,
                          const float* panel, float* c, int64_t ldc, float alpha, float beta);
inline constexpr int64_t kScalarRows = 4;
inline constexpr int64_t kAvx2Rows = 6;
inline constexpr int64_t kAvx512Rows = 8;

// Writes alpha × a kernel's sums (`rows` × `cols`, rows kPanelWidth apart) into C, adding
// beta × C unless beta is 0 (C's old values, NaN included, are then not read).
inline void store_sums(int64_t rows, int64_t cols, const float* sums, float* c, int64_t ldc,
                       float alpha, float beta) {
    for (int64_t r = 0; r < rows; ++r) {
        float* row = c + r * ldc;
        const float* sum = sums + r * kPanelWidth;
        if (beta == 0.0f)
            for (int64_t j = 0; j < cols; ++j) row[j] = alpha * sum[j];
        else
            for (int64_t j = 0; j < cols; ++j) row[j] = alpha * sum[j] + beta * row[j];
    }
}

// Calls tile(std::integral_constant<int, R>) with R = rows for 1 ≤ rows < Max, else Max.
template <int Max, class Tile>
void with_row_count(int64_t rows, Tile&& tile) {
    const bool done = [&]<int... R>(std::integer_sequence<int, R...>) {
        return ((rows == R + 1 && (tile(std::integral_constant<int, R + 1>{}), true)) || ...);
    }
    (std::make_integer_sequence<int, Max - 1>{});
    if (!done) tile(std::integral_constant<int, Max>{});
}
}  // namespace detail

}  // namespace ml::onnx::ops
