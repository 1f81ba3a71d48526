/*
 * Multiplies a row-major float matrix A by a weight matrix B that is repacked once into 32-column
 * panels. `pack` copies B, plain or transposed, into those panels with zeros past column n.
 * `packed_gemm` walks the panels in cache-sized groups and A in runs of the variant's row height,
 * calling the kernel once per tile and then applying the bias, SiLU and factor epilogue while the
 * tile is fresh. The variant list is probed once and cached. With a pool and enough work,
 * `packed_gemm` splits panels and row ranges into independent blocks.
 */
#include "ml/onnx/ops/packed_gemm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ml/onnx/ops/activation.h"
#include "ml/simd/dispatch.h"
#include "ml/thread_pool.h"

namespace ml::onnx::ops {

void PackedMatrix::Free::operator()(float* p) const {
    // Pairs with the std::aligned_alloc in pack; memory from aligned_alloc is released with
    // std::free.
    std::free(p);
}

PackedMatrix PackedMatrix::pack(const float* b, int64_t k, int64_t n, int64_t ldb,
                                bool transposed) {
    PackedMatrix packed;
    packed.m_k = k;
    packed.m_n = n;
    const int64_t panels = packed.panels();
    // A multiple of 64 bytes, as aligned_alloc requires; at least one line.
    const auto bytes = static_cast<std::size_t>(std::max<int64_t>(panels * k, 1) * kPanelWidth *
                                                int64_t{sizeof(float)});
    // The 64-byte alignment lets kernels use aligned vector loads on every panel row, since a row
    // is 128 bytes; e.g. k=10, n=40 gives 2 panels and 2*10*32*4 = 2560 bytes.
    packed.m_data.reset(static_cast<float*>(std::aligned_alloc(64, bytes)));
    float* out = packed.m_data.get();
    for (int64_t p = 0; p < panels; ++p) {
        const int64_t j0 = p * kPanelWidth;
        // Only the last panel can be narrower: n=40 gives panel 1 a width of 40-32 = 8.
        const int64_t width = std::min(kPanelWidth, n - j0);
        float* dst = out + p * k * kPanelWidth;
        for (int64_t row = 0; row < k; ++row) {
            float* line = dst + row * kPanelWidth;
            // With `transposed`, column j0+j of B is row j0+j of the given matrix, so element
            // (row, j0+j) sits at (j0+j)*ldb + row.
            if (transposed)
                for (int64_t j = 0; j < width; ++j) line[j] = b[(j0 + j) * ldb + row];
            else
                std::memcpy(line, b + row * ldb + j0, static_cast<std::size_t>(width) * 4);
            // Padding columns must be zero: kernels compute all 32 columns, and only store_sums
            // drops the extra ones.
            std::fill(line + width, line + kPanelWidth, 0.0f);
        }
    }
    return packed;
}

namespace detail {

void packed_kernel_scalar(int64_t rows, int64_t cols, int64_t k, const float* a, int64_t lda,
                          const float* panel, float* c, int64_t ldc, float alpha, float beta) {
    // Sized for kScalarRows, so callers must pass rows <= kScalarRows; rows past `rows` stay zero
    // and are not stored.
    float acc[kScalarRows][kPanelWidth] = {};
    for (int64_t p = 0; p < k; ++p) {
        const float* line = panel + p * kPanelWidth;
        for (int64_t r = 0; r < rows; ++r) {
            const float v = a[r * lda + p];
            for (int64_t j = 0; j < kPanelWidth; ++j) acc[r][j] += v * line[j];
        }
    }
    store_sums(rows, cols, &acc[0][0], c, ldc, alpha, beta);
}

}  // namespace detail

namespace {

// Lists each kernel with the extensions it needs, scalar first, so the kept order ends with the
// fastest runnable one.
std::vector<PackedGemmVariant> probe() {
    using enum simd::Extensions;
    return simd::runnable<PackedGemmVariant>({
        {None, {"scalar", detail::packed_kernel_scalar, detail::kScalarRows}},
        {Avx2 | Fma, {"avx2", detail::packed_kernel_avx2, detail::kAvx2Rows}},
        {Avx512f, {"avx512", detail::packed_kernel_avx512, detail::kAvx512Rows}},
    });
}

int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// The least work (multiply-adds) worth a block of its own on another thread.
constexpr int64_t kBlockWork = int64_t{1} << 18;
// Panels a block walks together for each run of rows, so they stay in the core's cache while
// the rows go by.
constexpr int64_t kGroupBytes = int64_t{256} << 10;

// The epilogue over rows [i0, i0 + rows) and columns [j0, j0 + cols) of C (c points at row i0,
// column j0).
void finish(const PackedEpilogue& epilogue, int64_t i0, int64_t rows, int64_t cols, int64_t j0,
            float* c, int64_t ldc) {
    for (int64_t r = 0; r < rows; ++r) {
        float* row = c + r * ldc;
        if (epilogue.bias)
            for (int64_t j = 0; j < cols; ++j) row[j] += epilogue.bias[j0 + j];
        if (epilogue.silu) silu_in_place(row, cols);
        if (epilogue.factor) {
            const float* factor = epilogue.factor + (i0 + r) * epilogue.factor_stride + j0;
            for (int64_t j = 0; j < cols; ++j) row[j] *= factor[j];
        }
    }
}

}  // namespace

std::span<const PackedGemmVariant> packed_gemm_variants() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::vector<PackedGemmVariant> variants = probe();
    return variants;
}

const PackedGemmVariant& packed_gemm_best() {
    // Relies on probe's order, which places the fastest variant last.
    return packed_gemm_variants().back();
}

void packed_gemm(int64_t m, const float* a, int64_t lda, const PackedMatrix& b, float* c,
                 int64_t ldc, float alpha, float beta, ml::ThreadPool* pool,
                 const PackedGemmVariant& variant, const PackedEpilogue& epilogue) {
    const int64_t n = b.n(), k = b.k();
    if (m == 0 || n == 0) return;
    // With k=0 the product is zero, so C becomes beta*C; beta=0 writes zeros without reading C,
    // the same rule store_sums keeps.
    if (k == 0) {
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j)
                c[i * ldc + j] = beta == 0.0f ? 0.0f : beta * c[i * ldc + j];
        if (!epilogue.empty()) finish(epilogue, 0, m, n, 0, c, ldc);
        return;
    }
    const int64_t panels = b.panels();
    const int64_t rows = variant.rows;
    // Panels per group so a group fits in kGroupBytes: k=512 gives 65536 bytes a panel and 4
    // panels; any k above 2048 gives 1.
    const int64_t group =
        std::max<int64_t>(1, kGroupBytes / (k * kPanelWidth * int64_t{sizeof(float)}));
    // Panels [p0, p1) for rows [i0, i1).
    const auto block = [&](int64_t p0, int64_t p1, int64_t i0, int64_t i1) {
        for (int64_t g = p0; g < p1; g += group) {
            const int64_t g1 = std::min(p1, g + group);
            // Rows are the outer loop inside a group, so the group's panels are reused from cache
            // for every run of rows.
            for (int64_t i = i0; i < i1; i += rows)
                for (int64_t p = g; p < g1; ++p) {
                    const int64_t tile_rows = std::min(rows, i1 - i);
                    const int64_t cols = std::min(kPanelWidth, n - p * kPanelWidth);
                    float* tile = c + i * ldc + p * kPanelWidth;
                    variant.fn(tile_rows, cols, k, a + i * lda, lda, b.panel(p), tile, ldc, alpha,
                               beta);
                    if (!epilogue.empty())
                        finish(epilogue, i, tile_rows, cols, p * kPanelWidth, tile, ldc);
                }
        }
    };
    const auto threads = static_cast<int64_t>(pool ? pool->size() : 1);
    const int64_t work = m * n * k;
    // Below 2*kBlockWork (524288 multiply-adds) or with one thread, the whole product runs on the
    // caller.
    if (threads < 2 || work < 2 * kBlockWork) return block(0, panels, 0, m);
    // A few blocks per thread even out uneven progress on a busy machine.
    const int64_t wanted = std::min(threads * 3, work / kBlockWork);
    const int64_t column_blocks = std::min(panels, wanted);
    const int64_t row_runs = ceil_div(m, rows);
    const int64_t rows_per_block =
        ceil_div(row_runs, std::min(row_runs, ceil_div(wanted, column_blocks))) * rows;
    const int64_t row_blocks = ceil_div(m, rows_per_block);
    pool->parallel_for(static_cast<std::size_t>(column_blocks * row_blocks), [&](std::size_t begin,
                                                                                 std::size_t end) {
        for (auto t = static_cast<int64_t>(begin); t < static_cast<int64_t>(end); ++t) {
            // Tasks are numbered row block fastest, so neighbouring tasks in a range share a
            // column block and its panels.
            const int64_t cb = t / row_blocks, rb = t % row_blocks;
            const int64_t i0 = rb * rows_per_block;
            // Integer division spreads the panels evenly: 10 panels over 4 column blocks gives
            // ranges of 2, 3, 2 and 3, and each block's rows never overlap another's.
            block(cb * panels / column_blocks, (cb + 1) * panels / column_blocks, i0,
                  std::min(m, i0 + rows_per_block));
        }
    });
}

}  // namespace ml::onnx::ops
