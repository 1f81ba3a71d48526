#include "ml/onnx/ops/gemm.h"

#include <cblas.h>

#include <algorithm>

#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

// Below this many multiply-adds the loop beats a BLAS call.
constexpr int64_t kBlasThreshold = 8192;
// The least work (multiply-adds) worth a block of its own: below it, handing the block to
// another thread costs more than it saves.
constexpr int64_t kBlockWork = int64_t{1} << 18;
// Column blocks are whole multiples of the BLAS kernels' vector width.
constexpr int64_t kColumnAlign = 16;

int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// One block of C: rows [0, m) and columns [0, n) of the operands given.
void gemm_block(const GemmShape& s, int64_t m, int64_t n, const float* a, const float* b,
                float* c) {
    if (!s.trans_a && !s.trans_b && s.alpha == 1.0f && (s.beta == 0.0f || s.beta == 1.0f))
        return gemm(m, n, s.k, a, s.lda, b, s.ldb, c, s.ldc, s.beta == 1.0f);
    cblas_sgemm(CblasRowMajor, s.trans_a ? CblasTrans : CblasNoTrans,
                s.trans_b ? CblasTrans : CblasNoTrans, static_cast<blasint>(m),
                static_cast<blasint>(n), static_cast<blasint>(s.k), s.alpha, a,
                static_cast<blasint>(s.lda), b, static_cast<blasint>(s.ldb), s.beta, c,
                static_cast<blasint>(s.ldc));
}

}  // namespace

void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb,
          float* c, int64_t ldc, bool accumulate) {
    if (m * n * k >= kBlasThreshold) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m),
                    static_cast<blasint>(n), static_cast<blasint>(k), 1.0f, a,
                    static_cast<blasint>(lda), b, static_cast<blasint>(ldb),
                    accumulate ? 1.0f : 0.0f, c, static_cast<blasint>(ldc));
        return;
    }
    // Each element's sum runs over k in order in a register, eight columns at a time, then one
    // column at a time: summed in place, a narrow product (a column or two, as the last layers
    // of a convolution stack give) waited on a store and a load per multiply-add.
    constexpr int64_t kColumns = 8;
    for (int64_t i = 0; i < m; ++i) {
        float* row = c + i * ldc;
        const float* arow = a + i * lda;
        int64_t j0 = 0;
        for (; j0 + kColumns <= n; j0 += kColumns) {
            float sum[kColumns];
            for (int64_t j = 0; j < kColumns; ++j) sum[j] = accumulate ? row[j0 + j] : 0.0f;
            for (int64_t p = 0; p < k; ++p) {
                const float v = arow[p];
                const float* brow = b + p * ldb + j0;
                for (int64_t j = 0; j < kColumns; ++j) sum[j] += v * brow[j];
            }
            for (int64_t j = 0; j < kColumns; ++j) row[j0 + j] = sum[j];
        }
        for (; j0 < n; ++j0) {
            float sum = accumulate ? row[j0] : 0.0f;
            for (int64_t p = 0; p < k; ++p) sum += arow[p] * b[p * ldb + j0];
            row[j0] = sum;
        }
    }
}

void gemm_bt(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
             int64_t ldb, float* c, int64_t ldc, bool accumulate) {
    if (m * n * k >= kBlasThreshold) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<blasint>(m),
                    static_cast<blasint>(n), static_cast<blasint>(k), 1.0f, a,
                    static_cast<blasint>(lda), b, static_cast<blasint>(ldb),
                    accumulate ? 1.0f : 0.0f, c, static_cast<blasint>(ldc));
        return;
    }
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            float sum = accumulate ? c[i * ldc + j] : 0.0f;
            const float* x = a + i * lda;
            const float* y = b + j * ldb;
            for (int64_t p = 0; p < k; ++p) sum += x[p] * y[p];
            c[i * ldc + j] = sum;
        }
    }
}

void gemm_batch(const GemmShape& s, std::span<const GemmOperands> batch, ml::ThreadPool* pool) {
    if (batch.empty() || s.m == 0 || s.n == 0) return;
    const auto items = static_cast<int64_t>(batch.size());
    const int64_t work = s.m * s.n * std::max<int64_t>(s.k, 1);
    const auto threads = static_cast<int64_t>(pool ? pool->size() : 1);
    if (threads < 2 || work * items < 2 * kBlockWork) {
        for (const GemmOperands& o : batch) gemm_block(s, s.m, s.n, o.a, o.b, o.c);
        return;
    }
    // A few blocks per thread even out uneven progress on a busy machine.
    const int64_t wanted = std::min(threads * 3, work * items / kBlockWork);
    const int64_t per_item = std::max<int64_t>(1, ceil_div(wanted, items));
    int64_t row_block = s.m, col_block = s.n;
    if (per_item > 1) {
        if (s.n >= kColumnAlign * per_item || s.n >= s.m)
            col_block =
                std::min(s.n, ceil_div(ceil_div(s.n, per_item), kColumnAlign) * kColumnAlign);
        else
            row_block = ceil_div(s.m, per_item);
    }
    const int64_t col_blocks = ceil_div(s.n, col_block);
    const int64_t blocks = ceil_div(s.m, row_block) * col_blocks;
    pool->parallel_for(
        static_cast<std::size_t>(items * blocks), [&](std::size_t begin, std::size_t end) {
            for (auto t = static_cast<int64_t>(begin); t < static_cast<int64_t>(end); ++t) {
                const GemmOperands& o = batch[static_cast<std::size_t>(t / blocks)];
                const int64_t i0 = t % blocks / col_blocks * row_block;
                const int64_t j0 = t % blocks % col_blocks * col_block;
                gemm_block(s, std::min(row_block, s.m - i0), std::min(col_block, s.n - j0),
                           s.trans_a ? o.a + i0 : o.a + i0 * s.lda,
                           s.trans_b ? o.b + j0 * s.ldb : o.b + j0, o.c + i0 * s.ldc + j0);
            }
        });
}

}  // namespace ml::onnx::ops
