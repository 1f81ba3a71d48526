#include "ml/gguf/matmul.h"

#include <cblas.h>

#include <algorithm>

#include "ml/blas.h"
#include "ml/gguf/activation.h"
#include "ml/gguf/blocks.h"
#include "ml/gguf/dequantize.h"
#include "ml/gguf/dot.h"
#include "ml/thread_pool.h"

namespace ml::gguf {
namespace {

// Below this many rows of activations the dot kernels beat expanding the weights.
constexpr size_t kBlasMinRows = 16;
// Activation rows the many-row kernels take per pass over a thread's weight rows: about this
// many bytes, a multiple of 4, at most the maximum. (The tile kernels block their own.)
constexpr size_t kActivationBlockBytes = size_t{256} << 10;
constexpr size_t kMaxActivationBlock = 64;
// Floats of expanded weights held at once.
constexpr size_t kWeightBlockFloats = size_t{16} << 20;

// Each thread expands its share of a block of weight rows and multiplies it with the whole
// batch on a single-threaded BLAS, so the products scale with the pool, not OpenBLAS's threads.
void matmul_blas(const Weight& w, const float* x, size_t n, float* y, ThreadPool& pool,
                 MatmulScratch& scratch) {
    use_single_threaded_blas();
    const size_t block_rows = std::max<size_t>(1, std::min(w.rows, kWeightBlockFloats / w.cols));
    if (w.type != TensorType::F32) scratch.weights.resize(block_rows * w.cols);
    for (size_t r0 = 0; r0 < w.rows; r0 += block_rows) {
        const size_t rows = std::min(block_rows, w.rows - r0);
        pool.parallel_for(
            rows,
            [&](size_t begin, size_t end) {
                const float* block;
                if (w.type == TensorType::F32) {
                    block = reinterpret_cast<const float*>(w.row(r0 + begin));
                } else {
                    float* out = scratch.weights.data() + begin * w.cols;
                    for (size_t r = begin; r < end; ++r)
                        dequantize_row(w.type, w.row(r0 + r), out + (r - begin) * w.cols, w.cols);
                    block = out;
                }
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n),
                            static_cast<int>(end - begin), static_cast<int>(w.cols), 1.0f, x,
                            static_cast<int>(w.cols), block, static_cast<int>(w.cols), 0.0f,
                            y + r0 + begin, static_cast<int>(w.rows));
            },
            32);
    }
}

}  // namespace

void matmul_group(std::span<const MatmulJob> jobs, const float* x, size_t n, ThreadPool& pool,
                  MatmulScratch& scratch) {
    // A batch goes through the integer kernels when every weight type has a many-row one, on
    // vector kernels only: the portable ones lose to expanding the weights for BLAS.
    const bool tiled = n >= kBlasMinRows && detected_isa() != Isa::Scalar &&
                       std::all_of(jobs.begin(), jobs.end(), [](auto& job) {
                           return dot_rows_kernel(job.w->type) != nullptr;
                       });
    if (n >= kBlasMinRows && !tiled) {
        for (const auto& job : jobs) matmul_blas(*job.w, x, n, job.y, pool, scratch);
        return;
    }
    const size_t cols = jobs[0].w->cols;
    const TileForm tile_kind = tile_form();
    // Each distinct activation form once, in the scratch one after the other, 64-byte aligned:
    // the weight's vec_dot type, or the level's tile form of it for a tile kernel.
    struct Form {
        TensorType type;
        bool tile;
        size_t offset;
        size_t row_bytes;
        bool operator==(const Form& o) const { return type == o.type && tile == o.tile; }
    };
    auto form_of = [&](const Weight& w) {
        const TensorType t = traits(w.type).vec_dot_type;
        const bool tile = tiled && dot_tile_kernel(w.type) != nullptr;
        return Form{t, tile, 0, tile ? tile_row_bytes(tile_kind, cols) : row_bytes(t, cols)};
    };
    std::vector<Form> forms;
    size_t bytes = 0;
    for (const auto& job : jobs) {
        Form f = form_of(*job.w);
        if (std::find(forms.begin(), forms.end(), f) != forms.end()) continue;
        f.offset = bytes;
        forms.push_back(f);
        bytes += (n * f.row_bytes + 63) / 64 * 64;
    }
    scratch.activations.resize(bytes + 64);
    uint8_t* base = scratch.activations.data();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    pool.parallel_for(forms.size() * n, [&](size_t begin, size_t end) {
        thread_local std::vector<uint8_t> row;
        for (size_t j = begin; j < end; ++j) {
            const Form& f = forms[j / n];
            const size_t i = j % n;
            uint8_t* out = base + f.offset + i * f.row_bytes;
            if (!f.tile) {
                quantize_activation(f.type, x + i * cols, out, cols);
                continue;
            }
            row.resize(row_bytes(f.type, cols));
            quantize_activation(f.type, x + i * cols, row.data(), cols);
            to_tile_form(tile_kind, row.data(), out, cols);
        }
    });
    struct Part {
        const Weight* w;
        float* y;
        DotKernel kernel;
        DotRowsKernel rows_kernel;
        DotTileKernel tile_kernel;
        const uint8_t* act;
        size_t act_bytes;
        size_t first_row;
    };
    std::vector<Part> parts;
    size_t total_rows = 0;
    for (const auto& job : jobs) {
        const Form& f = *std::find(forms.begin(), forms.end(), form_of(*job.w));
        parts.push_back({job.w, job.y, dot_kernel(job.w->type), dot_rows_kernel(job.w->type),
                         f.tile ? dot_tile_kernel(job.w->type) : nullptr, base + f.offset,
                         f.row_bytes, total_rows});
        total_rows += job.w->rows;
    }
    if (tiled) {
        // A thread's chunk of weight rows, each part's run of them in one call of its tile kernel
        // against every activation row, or through the many-row kernel a block of activation
        // rows that stays in cache at a time.
        size_t act_bytes = 0;
        for (const Part& part : parts) act_bytes = std::max(act_bytes, part.act_bytes);
        const size_t block =
            std::clamp<size_t>(kActivationBlockBytes / act_bytes / 4 * 4, 4, kMaxActivationBlock);
        pool.parallel_for(
            total_rows,
            [&](size_t begin, size_t end) {
                float out[kMaxActivationBlock];
                size_t p = 0;
                for (size_t g = begin; g < end;) {
                    while (g >= parts[p].first_row + parts[p].w->rows) ++p;
                    const Part& part = parts[p];
                    const size_t r = g - part.first_row;
                    const size_t run = std::min(end, part.first_row + part.w->rows) - g;
                    g += run;
                    if (part.tile_kernel) {
                        part.tile_kernel(cols, part.w->row(r), part.w->row_bytes, run, part.act,
                                         part.act_bytes, n, part.y + r, part.w->rows);
                        continue;
                    }
                    for (size_t a0 = 0; a0 < n; a0 += block) {
                        const size_t count = std::min(block, n - a0);
                        const uint8_t* act = part.act + a0 * part.act_bytes;
                        for (size_t i = r; i < r + run; ++i) {
                            part.rows_kernel(cols, part.w->row(i), act, part.act_bytes, count, out);
                            for (size_t k = 0; k < count; ++k)
                                part.y[(a0 + k) * part.w->rows + i] = out[k];
                        }
                    }
                }
            },
            16);
        return;
    }
    pool.parallel_for(
        total_rows,
        [&](size_t begin, size_t end) {
            size_t p = 0;
            for (size_t g = begin; g < end; ++g) {
                while (g >= parts[p].first_row + parts[p].w->rows) ++p;
                const Part& part = parts[p];
                const size_t r = g - part.first_row;
                const uint8_t* row = part.w->row(r);
                for (size_t i = 0; i < n; ++i)
                    part.y[i * part.w->rows + r] =
                        part.kernel(cols, row, part.act + i * part.act_bytes);
            }
        },
        16);
}

void matmul(const Weight& w, const float* x, size_t n, float* y, ThreadPool& pool,
            MatmulScratch& scratch) {
    const MatmulJob job{&w, y};
    matmul_group(std::span(&job, 1), x, n, pool, scratch);
}

}  // namespace ml::gguf
