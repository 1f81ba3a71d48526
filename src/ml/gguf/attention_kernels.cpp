/*
 * Runs blocked causal attention over an F32 or F16 key-value cache through a table of kernel
 * pointers picked per instruction set. attend_block and attend_part both lay out their buffers
 * with fold_buffers, then call fold_keys. fold_keys walks the keys one block at a time: it
 * converts and transposes the block, scores it against every query row that may see it, and folds
 * it into each row's running maximum, sum and unnormalised output. attend_block normalises those
 * rows into the tile's output, while attend_part copies them out as a part that merge_parts later
 * rescales and normalises. kScalar is the table returned when no vector table is available.
 */
#include "ml/gguf/attention_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ml/gguf/blocks.h"

namespace ml::gguf::detail {
namespace {

// Scalar row conversions: they go element by element through the shared half-precision helpers.
void to_f32(const uint16_t* v, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = fp16_to_fp32(v[i]);
}

void from_f32(const float* v, uint16_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = fp32_to_fp16(v[i]);
}

// Computes all kAttentionBlock columns for each row, d outer and j inner, so the inner loop runs
// along a contiguous row of kt. Columns past the block's real keys score 0 because block_transpose
// zeroes them, and block_softmax never reads them.
void block_scores(const float* q, size_t rows, const float* kt, size_t hd, float scale, float* s) {
    for (size_t r = 0; r < rows; ++r) {
        float acc[kAttentionBlock] = {};
        for (size_t d = 0; d < hd; ++d)
            for (size_t j = 0; j < kAttentionBlock; ++j)
                acc[j] += q[r * hd + d] * kt[d * kAttentionBlock + j];
        for (size_t j = 0; j < kAttentionBlock; ++j) s[r * kAttentionBlock + j] = acc[j] * scale;
    }
}

// Worked step: with *max = 2 and block scores {1, 3}, top becomes 3 and alpha becomes exp(−1) ≈
// 0.368. The entries become exp(−2) and 1, and the return is about 1.135. A row's first block
// starts from −∞; the explicit 0 avoids exp(−∞ − top), which is NaN when top is −∞ as well.
float block_softmax(float* s, size_t keys, float* max, float* alpha, bool round16) {
    const float old = *max;
    const float top = std::max(old, *std::max_element(s, s + keys));
    *max = top;
    *alpha = old == -INFINITY ? 0.0f : std::exp(old - top);
    float sum = 0;
    for (size_t j = 0; j < keys; ++j) {
        const float p = std::exp(s[j] - top);
        sum += p;
        s[j] = round16 ? fp16_to_fp32(fp32_to_fp16(p)) : p;
    }
    // block_accumulate is given the block's full key count, so these zero weights are what keep a
    // row from taking in keys after its own position.
    std::fill(s + keys, s + kAttentionBlock, 0.0f);
    return sum;
}

void block_transpose(const float* rows, size_t count, size_t hd, float* kt) {
    for (size_t d = 0; d < hd; ++d)
        for (size_t j = 0; j < kAttentionBlock; ++j)
            kt[d * kAttentionBlock + j] = j < count ? rows[j * hd + d] : 0.0f;
}

void block_accumulate(const float* p, size_t rows, const float* v, size_t v_stride, size_t keys,
                      size_t hd, const float* alpha, float* o) {
    for (size_t r = 0; r < rows; ++r) {
        float* out = o + r * hd;
        for (size_t i = 0; i < hd; ++i) out[i] *= alpha[r];
        for (size_t j = 0; j < keys; ++j) {
            const float w = p[r * kAttentionBlock + j];
            for (size_t i = 0; i < hd; ++i) out[i] += w * v[j * v_stride + i];
        }
    }
}

// Aggregate initialisation, so the functions must stay in the order of the AttentionKernels
// fields.
constexpr AttentionKernels kScalar{to_f32,          block_scores,     block_softmax,
                                   block_transpose, block_accumulate, from_f32};

}  // namespace

// Folds keys [key_begin, key_end) into the running state of a tile's rows (o unnormalised,
// max, sum), a block of kAttentionBlock keys at a time; q holds the rows as attend_block
// prepared them. kt and v are block buffers, s the rows' scores.
template <class T>
void fold_keys(const AttentionKernels& kernels, const QueryTile& tile, const float* q,
               const T* keys, const T* values, size_t kv_dim, size_t offset, size_t hd, float scale,
               size_t key_begin, size_t key_end, float* kt, float* v, float* s, float* o,
               float* max, float* alpha, float* sum) {
    // half selects the F16 path at compile time: cache rows are converted, and softmax weights are
    // rounded to F16 in block_softmax.
    constexpr bool half = std::is_same_v<T, uint16_t>;
    constexpr size_t kB = kAttentionBlock;
    const size_t rows = tile.positions * tile.heads;
    for (size_t start = key_begin; start < key_end; start += kB) {
        // Example: keys [0, 70) give blocks of 32, 32 and 6.
        const size_t count = std::min(kB, key_end - start);
        // keys transposed, zero past the last; values as float rows
        const T* k = keys + start * kv_dim + offset;
        // v first stages the key rows as floats for block_transpose. The F16 path then overwrites
        // v with value rows, so the transpose has to come first.
        for (size_t j = 0; j < count; ++j) {
            float* row = v + j * hd;  // staging for the key rows
            if constexpr (half)
                kernels.to_f32(k + j * kv_dim, row, hd);
            else
                std::copy(k + j * kv_dim, k + j * kv_dim + hd, row);
        }
        kernels.block_transpose(v, count, hd, kt);
        const float* vrows;
        size_t v_stride;
        // F32 values are read straight from the cache at stride kv_dim; F16 values are converted
        // into v and packed at stride hd.
        if constexpr (half) {
            for (size_t j = 0; j < count; ++j)
                kernels.to_f32(values + (start + j) * kv_dim + offset, v + j * hd, hd);
            vrows = v;
            v_stride = hd;
        } else {
            vrows = values + start * kv_dim + offset;
            v_stride = kv_dim;
        }
        // Rows whose position comes before this block see none of it; they come first.
        const size_t seen_from = start > tile.first ? start - tile.first : 0;
        const size_t first_row = seen_from * tile.heads;
        // Each later block starts further on, so once no row sees a block, none sees any of the
        // rest and the loop can end.
        if (first_row >= rows) break;
        kernels.block_scores(q + first_row * hd, rows - first_row, kt, hd, scale,
                             s + first_row * kB);
        for (size_t r = first_row; r < rows; ++r) {
            const size_t last = tile.first + r / tile.heads;  // the row's own position
            // At least 1, since a scored row's position is at or past start; a row whose position
            // falls inside the block sees keys start..last only.
            const size_t keys_seen = std::min(count, last + 1 - start);
            float a;
            const float block_sum = kernels.block_softmax(s + r * kB, keys_seen, max + r, &a, half);
            // The running sum is rescaled by the same alpha as the output, so both stay relative
            // to the row's current maximum.
            sum[r] = sum[r] * a + block_sum;
            alpha[r] = a;
        }
        // Takes count, not each row's keys_seen; the zeroed softmax tail makes the unseen keys
        // contribute nothing.
        kernels.block_accumulate(s + first_row * kB, rows - first_row, vrows, v_stride, count, hd,
                                 alpha + first_row, o + first_row * hd);
    }
}

// The buffers of fold_keys for `rows` rows in `scratch`, the blocks on 64-byte lines so that
// vector loads of them never straddle two; q gets the tile's queries (rounded to F16 for an
// F16 cache), o, max and sum their starting values.
struct FoldBuffers {
    float *kt, *v, *s, *q, *o, *max, *alpha, *sum;
};
template <class T>
FoldBuffers fold_buffers(const QueryTile& tile, size_t hd, std::vector<float>& scratch) {
    constexpr bool half = std::is_same_v<T, uint16_t>;
    constexpr size_t kB = kAttentionBlock;
    const size_t rows = tile.positions * tile.heads;
    // Size in floats: kt and v take kB·hd each, s takes rows·kB, q and o take rows·hd each, and
    // max, alpha and sum take one per row. The extra 16 floats are slack for the alignment shift
    // below. Pointers into scratch stay valid only until it is next resized.
    scratch.resize(2 * kB * hd + rows * kB + 2 * rows * hd + 3 * rows + 16);
    const auto at = reinterpret_cast<uintptr_t>(scratch.data());
    FoldBuffers b;
    // Moves to the next 64-byte boundary: data at 8 mod 64 shifts by 56 bytes (14 floats), and
    // data at 0 mod 64 does not shift. Because kB is 32 floats, v, s and q also start on 64-byte
    // boundaries.
    b.kt = scratch.data() + (64 - at % 64) % 64 / sizeof(float);  // [hd][kB]
    b.v = b.kt + hd * kB;                                         // [kB][hd]
    b.s = b.v + kB * hd;                                          // [rows][kB]
    b.q = b.s + rows * kB;                                        // [rows][hd]
    b.o = b.q + rows * hd;                                        // [rows][hd], unnormalised
    b.max = b.o + rows * hd;                                      // per row
    b.alpha = b.max + rows;                                       // per row
    b.sum = b.alpha + rows;                                       // per row
    // Packs the tile's queries densely, row r = t·heads + h with hd values each, dropping the
    // tile's stride.
    for (size_t t = 0; t < tile.positions; ++t)
        for (size_t i = 0; i < tile.heads * hd; ++i) {
            const float x = tile.q[t * tile.stride + i];
            b.q[t * tile.heads * hd + i] = half ? fp16_to_fp32(fp32_to_fp16(x)) : x;
        }
    // alpha is left unset: fold_keys writes it for each row before block_accumulate reads it.
    std::fill(b.o, b.o + rows * hd, 0.0f);
    std::fill(b.max, b.max + rows, -INFINITY);
    std::fill(b.sum, b.sum + rows, 0.0f);
    return b;
}

template <class T>
void attend_block(const AttentionKernels& kernels, const QueryTile& tile, const T* keys,
                  const T* values, size_t kv_dim, size_t offset, size_t hd, float scale,
                  std::vector<float>& scratch) {
    const size_t rows = tile.positions * tile.heads;
    const FoldBuffers b = fold_buffers<T>(tile, hd, scratch);
    // Keys [0, first + positions) end at the tile's last position; fold_keys stops each earlier
    // row at its own position.
    fold_keys(kernels, tile, b.q, keys, values, kv_dim, offset, hd, scale, 0,
              tile.first + tile.positions, b.kt, b.v, b.s, b.o, b.max, b.alpha, b.sum);
    for (size_t r = 0; r < rows; ++r) {
        // sum is at least 1, since every row sees key 0 and the row's maximum score contributes
        // exp(0).
        const float inv = 1.0f / b.sum[r];
        // Example: heads 4, r 6 gives the tile's position 1, head 2.
        const size_t t = r / tile.heads, h = r % tile.heads;
        float* out = tile.out + t * tile.stride + h * hd;
        for (size_t i = 0; i < hd; ++i) out[i] = b.o[r * hd + i] * inv;
    }
}

template <class T>
void attend_part(const AttentionKernels& kernels, const float* q, size_t heads, size_t position,
                 const T* keys, const T* values, size_t kv_dim, size_t offset, size_t hd,
                 float scale, size_t key_begin, size_t key_end, std::vector<float>& scratch,
                 AttentionPart part) {
    // A one-position tile at `position` with no output pointer: the result is copied out
    // unnormalised rather than written through tile.out.
    const QueryTile tile{q, nullptr, heads * hd, 1, heads, position};
    const FoldBuffers b = fold_buffers<T>(tile, hd, scratch);
    fold_keys(kernels, tile, b.q, keys, values, kv_dim, offset, hd, scale, key_begin, key_end, b.kt,
              b.v, b.s, b.o, b.max, b.alpha, b.sum);
    // o, max and sum stay relative to this span's own maximum; merge_parts rescales them.
    std::copy(b.o, b.o + heads * hd, part.o);
    std::copy(b.max, b.max + heads, part.max);
    std::copy(b.sum, b.sum + heads, part.sum);
}

// Rescales each part to the largest maximum across parts, then normalises once. With maxima 1 and
// 3, the first part's o and sum are weighted by exp(−2) ≈ 0.135 and the second's by 1.
void merge_parts(std::span<const AttentionPart> parts, size_t heads, size_t hd, float* out) {
    for (size_t h = 0; h < heads; ++h) {
        float top = -INFINITY;
        for (const AttentionPart& p : parts) top = std::max(top, p.max[h]);
        float* o = out + h * hd;
        std::fill(o, o + hd, 0.0f);
        float sum = 0.0f;
        for (const AttentionPart& p : parts) {
            const float w = std::exp(p.max[h] - top);
            sum += w * p.sum[h];
            for (size_t i = 0; i < hd; ++i) o[i] += w * p.o[h * hd + i];
        }
        const float inv = 1.0f / sum;
        for (size_t i = 0; i < hd; ++i) o[i] *= inv;
    }
}

// The templates are defined only in this file, so these explicit instantiations supply the F32 and
// F16 variants that other files link against.
template void attend_block<float>(const AttentionKernels&, const QueryTile&, const float*,
                                  const float*, size_t, size_t, size_t, float, std::vector<float>&);
template void attend_block<uint16_t>(const AttentionKernels&, const QueryTile&, const uint16_t*,
                                     const uint16_t*, size_t, size_t, size_t, float,
                                     std::vector<float>&);
template void attend_part<float>(const AttentionKernels&, const float*, size_t, size_t,
                                 const float*, const float*, size_t, size_t, size_t, float, size_t,
                                 size_t, std::vector<float>&, AttentionPart);
template void attend_part<uint16_t>(const AttentionKernels&, const float*, size_t, size_t,
                                    const uint16_t*, const uint16_t*, size_t, size_t, size_t, float,
                                    size_t, size_t, std::vector<float>&, AttentionPart);

// The AVX-512 table is built from the AVX2 table on the first call that asks for it; static local
// initialisation runs that build once, even under concurrent calls.
const AttentionKernels& attention_kernels(Isa isa) {
    if (isa >= Isa::Avx512)
        if (const AttentionKernels* base = avx2_attention_kernels()) {
            static const AttentionKernels wide = avx512_attention_kernels(*base);
            return wide;
        }
    // Without an AVX2 table, both vector levels fall through to kScalar.
    if (isa != Isa::Scalar)
        if (const AttentionKernels* kernels = avx2_attention_kernels()) return *kernels;
    return kScalar;
}

}  // namespace ml::gguf::detail
