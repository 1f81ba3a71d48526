#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ml/gguf/dot.h"

namespace ml::gguf::detail {

// The inner loops of attention over the key-value cache, for F32 and F16 cache rows; chosen at
// run time like the dot kernels.
struct AttentionKernels {
    // out[i] = v[i] as float
    void (*to_f32)(const uint16_t* v, float* out, size_t n);

    // The steps of blocked attention over kAttentionBlock keys (see attend_block).
    // s[r][j] = scale · Σ_d q[r][d]·kt[d][j] for `rows` query rows of `hd` values and all
    // kAttentionBlock columns of the transposed key block `kt` ([hd][kAttentionBlock]).
    void (*block_scores)(const float* q, size_t rows, const float* kt, size_t hd, float scale,
                         float* s);
    // One row's online softmax step over s[0..keys): raises *max to the block's maximum, sets
    // *alpha = exp(old max − new max), rewrites s[j] = exp(s[j] − new max) (rounded to F16 when
    // `round16`), zero from `keys` to kAttentionBlock, and answers Σ exp before rounding.
    float (*block_softmax)(float* s, size_t keys, float* max, float* alpha, bool round16);
    // kt[d][j] = rows[j][d] for j < count (rows of `hd` floats), 0 for count <= j <
    // kAttentionBlock.
    void (*block_transpose)(const float* rows, size_t count, size_t hd, float* kt);
    // o[r][i] = alpha[r]·o[r][i] + Σ_{j<keys} p[r][j]·v[j][i], for `rows` rows of `hd` values;
    // value rows `v_stride` floats apart.
    void (*block_accumulate)(const float* p, size_t rows, const float* v, size_t v_stride,
                             size_t keys, size_t hd, const float* alpha, float* o);
    // out[i] = v[i] rounded to F16 (to nearest even): new cache rows
    void (*from_f32)(const float* v, uint16_t* out, size_t n);
};

// Keys per block of blocked attention, and query positions per tile of a prompt pass.
inline constexpr size_t kAttentionBlock = 32;
inline constexpr size_t kAttentionTile = 32;

// The kernels of `isa`, or of the best lower level that has them.
const AttentionKernels& attention_kernels(Isa isa = detected_isa());

const AttentionKernels* avx2_attention_kernels();
// The AVX-512 blocked steps over the AVX2 table `base` (the row conversions stay AVX2's).
AttentionKernels avx512_attention_kernels(const AttentionKernels& base);

// Some query rows of one key-value head, at consecutive positions: row r = t·heads + h is query
// head h (of `heads` heads stored one after the other) at position first + t, read from
// q + t·stride + h·hd and written to out + t·stride + h·hd.
struct QueryTile {
    const float* q;
    float* out;
    size_t stride;     // floats from one position's queries to the next
    size_t positions;  // positions in the tile
    size_t heads;      // query heads per position
    size_t first;      // cache position of the tile's first query
};

// Causal attention of a tile of queries over a cache of F32 or F16 rows (`kv_dim` values a
// row, the key-value head's `hd` at `offset`), a block of
// kAttentionBlock keys at a time: each block of keys and values is converted once for all the
// tile's rows, scored with one small matrix product and folded in with a running-maximum
// softmax. Each row's result depends on that row alone, not on the tile around it. With an F16
// cache the queries and the softmax weights are rounded to F16. `scratch` grows as needed.
template <class T>
void attend_block(const AttentionKernels& kernels, const QueryTile& tile, const T* keys,
                  const T* values, size_t kv_dim, size_t offset, size_t hd, float scale,
                  std::vector<float>& scratch);

// One position's attention over a span of the cache, before normalisation: per query head,
// the weighted sum of values (o, `hd` values a head), the largest score and Σ exp.
struct AttentionPart {
    float* o;
    float* max;
    float* sum;
};
// The part of `heads` query heads (rows of `hd` values one after the other) at cache position
// `position`, sharing one key-value head, over keys [key_begin, key_end), in blocks as
// attend_block takes them. Rounding as attend_block's.
template <class T>
void attend_part(const AttentionKernels& kernels, const float* q, size_t heads, size_t position,
                 const T* keys, const T* values, size_t kv_dim, size_t offset, size_t hd,
                 float scale, size_t key_begin, size_t key_end, std::vector<float>& scratch,
                 AttentionPart part);
// out ([heads][hd]) = the normalised attention of the parts, folded in their order.
void merge_parts(std::span<const AttentionPart> parts, size_t heads, size_t hd, float* out);

}  // namespace ml::gguf::detail
