// AVX-512 dot kernels; this file alone is compiled with -mavx512f -mavx512bw -mavx512vl -mfma
// -mf16c and is only reached after the runtime check in dot.cpp. Types without a kernel here
// use the AVX2 ones.
#include <immintrin.h>

#include <algorithm>

#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"
#include "ml/gguf/k_values_avx512.h"
#include "ml/gguf/tile_panels.h"
#include "ml/gguf/unpacked_k.h"
#include "ml/simd/file_vector.h"
#include "ml/simd/half_x86.h"
#include "ml/simd/int_dot_x86.h"

namespace ml::gguf::detail {
namespace {

using simd::dot_i8;
using simd::madd_add;

// 0, 1, ..., 31 as int16 lanes: shifted, the index of a scale in a permutation.
inline __m512i lane_index16() {
    return _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                            13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Generation streams every weight row once from memory: the one-row kernels ask for the bytes
// this far ahead of the block they are on (the next rows of the matrix past a row's end; a
// prefetch never faults, even past the mapping).
constexpr size_t kPrefetchAhead = 2048;
inline void prefetch_ahead(const void* block, size_t bytes) {
    const char* p = static_cast<const char*>(block) + kPrefetchAhead;
    for (size_t o = 0; o < bytes; o += 64) _mm_prefetch(p + o, _MM_HINT_T0);
}

float dot_f32(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const float*>(row);
    auto* y = static_cast<const float*>(act);
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm512_fmadd_ps(_mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i), a0);
        a1 = _mm512_fmadd_ps(_mm512_loadu_ps(x + i + 16), _mm512_loadu_ps(y + i + 16), a1);
    }
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
    for (; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

float dot_f16(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const uint16_t*>(row);
    auto* y = static_cast<const uint16_t*>(act);
    using simd::load_half16;
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm512_fmadd_ps(load_half16(x + i), load_half16(y + i), a0);
        a1 = _mm512_fmadd_ps(load_half16(x + i + 16), load_half16(y + i + 16), a1);
    }
    float sum = _mm512_reduce_add_ps(_mm512_add_ps(a0, a1));
    for (; i < n; ++i) sum += fp16_to_fp32(x[i]) * fp16_to_fp32(y[i]);
    return sum;
}

// Two blocks per step: lanes 0-7 hold the first block's sums, lanes 8-15 the second's.
float dot_q8_0(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ8_0*>(row);
    auto* y = static_cast<const BlockQ8_0*>(act);
    const size_t nb = n / kQK;
    __m512 acc = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 2 <= nb; i += 2) {
        const __m512i qx = join(load256(x[i].qs), load256(x[i + 1].qs));
        const __m512i qy = join(load256(y[i].qs), load256(y[i + 1].qs));
        const __m512 d = _mm512_mask_blend_ps(
            0xff00, _mm512_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d)),
            _mm512_set1_ps(fp16_to_fp32(x[i + 1].d) * fp16_to_fp32(y[i + 1].d)));
        acc = _mm512_fmadd_ps(d, _mm512_cvtepi32_ps(dot_i8(qx, qy)), acc);
    }
    if (i < nb) {  // an odd last block, with zero upper lanes
        const __m512i qx = _mm512_zextsi256_si512(load256(x[i].qs));
        const __m512i qy = _mm512_zextsi256_si512(load256(y[i].qs));
        const __m512 d = _mm512_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
        acc = _mm512_fmadd_ps(d, _mm512_cvtepi32_ps(dot_i8(qx, qy)), acc);
    }
    return _mm512_reduce_add_ps(acc);
}

// Each step takes 32 stored bytes: low nibbles (sub-block 2j) in lanes 0-31, high nibbles
// (sub-block 2j+1) in lanes 32-63, against 64 contiguous activations.
float dot_q4_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ4_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m512i mask = _mm512_set1_epi8(0x0F);
    // int16 lane k of step j's scale vector takes byte 2j + k/16 of the unpacked scales (the
    // high byte's index has bit 7 set, which shuffles in a zero)
    const __m512i half_index =
        _mm512_or_si512(_mm512_srli_epi16(lane_index16(), 4), _mm512_set1_epi16(-0x8000));
    __m512i scale_index[4];
    for (int j = 0; j < 4; ++j)
        scale_index[j] =
            _mm512_add_epi16(half_index, _mm512_set1_epi16(static_cast<int16_t>(2 * j)));
    // int16 lane k of the mins takes byte 8 + k/2: each min covers two sums of 16 activations
    const __m256i min_index = _mm256_or_si256(
        _mm256_add_epi16(_mm256_srli_epi16(_mm512_castsi512_si256(lane_index16()), 1),
                         _mm256_set1_epi16(8)),
        _mm256_set1_epi16(-0x8000));
    __m512 acc = _mm512_setzero_ps();
    __m256 acc_min = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        prefetch_ahead(x + i, sizeof(BlockQ4_K));
        // the 16 unpacked bytes in every 128-bit lane, for the byte shuffles
        const __m512i packed = _mm512_broadcast_i32x4(unpack_q4_k_scales_vector(x[i].scales));
        // mins · (sums of 16 activations)
        const __m256i mins16 = _mm256_shuffle_epi8(_mm512_castsi512_si256(packed), min_index);
        const __m256i summs = _mm256_madd_epi16(load256(y[i].bsums), mins16);
        const uint8_t* q4 = x[i].qs;
        const int8_t* q8 = y[i].qs;
        __m512i sumi = _mm512_setzero_si512();
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256i q = load256(q4 + 32 * j);
            const __m512i qx = _mm512_and_si512(join(q, _mm256_srli_epi16(q, 4)), mask);
            const __m512i qy = _mm512_loadu_si512(q8 + 64 * j);
            const __m512i scale = _mm512_shuffle_epi8(packed, scale_index[j]);
            sumi = madd_add(sumi, _mm512_maddubs_epi16(qx, qy), scale);
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        const float dmin = y[i].d * fp16_to_fp32(x[i].dmin);
        acc = _mm512_fmadd_ps(_mm512_set1_ps(d), _mm512_cvtepi32_ps(sumi), acc);
        acc_min = _mm256_fmadd_ps(_mm256_set1_ps(dmin), _mm256_cvtepi32_ps(summs), acc_min);
    }
    return _mm512_reduce_add_ps(_mm512_sub_ps(acc, _mm512_zextps256_ps512(acc_min)));
}

// Each half of a super-block is two steps of 64 values: the low nibbles of its 64 ql bytes
// with qh bits 0-1 and 2-3, then the high nibbles with bits 4-5 and 6-7.
float dot_q6_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ6_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m512i m4 = _mm512_set1_epi8(0x0F);
    const __m512i m2 = _mm512_set1_epi8(0x03);
    // In half h, int16 lane k of the first step's scale vector takes scale 8h + k/8 and of the
    // second's 8h + 4 + k/8: bytes 2(k/8) and 2(k/8) + 1 (or 8 further) of the half's eight
    // int16 scales, held in every 128-bit lane for a byte shuffle
    const __m512i eighth_index = _mm512_srli_epi16(lane_index16(), 3);
    const __m512i pair_index = _mm512_add_epi16(
        _mm512_mullo_epi16(eighth_index, _mm512_set1_epi16(0x0202)), _mm512_set1_epi16(0x0100));
    const __m512i index01 = pair_index;
    const __m512i index23 = _mm512_add_epi16(pair_index, _mm512_set1_epi16(0x0808));
    __m512 acc = _mm512_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        prefetch_ahead(x + i, sizeof(BlockQ6_K));
        // the -32 offset of every value, taken out through the activation's 16-element sums
        // (times -32 as the negated sums shifted by 5)
        const __m256i scales16 =
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[i].scales)));
        const __m256i offset = _mm256_sub_epi32(
            _mm256_setzero_si256(),
            _mm256_slli_epi32(_mm256_madd_epi16(load256(y[i].bsums), scales16), 5));
        __m512i sumi = _mm512_zextsi256_si512(offset);

        const __m512i halves[2] = {_mm512_broadcast_i32x4(_mm256_castsi256_si128(scales16)),
                                   _mm512_broadcast_i32x4(_mm256_extracti128_si256(scales16, 1))};
        const uint8_t* ql = x[i].ql;
        const uint8_t* qh = x[i].qh;
        const int8_t* q8 = y[i].qs;
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const __m512i l = _mm512_loadu_si512(ql);
            const __m256i h256 = load256(qh);
            const __m512i h = join(h256, _mm256_srli_epi16(h256, 2));
            const __m512i q01 = _mm512_or_si512(_mm512_and_si512(l, m4),
                                                _mm512_slli_epi16(_mm512_and_si512(h, m2), 4));
            const __m512i q23 = _mm512_or_si512(
                _mm512_and_si512(_mm512_srli_epi16(l, 4), m4),
                _mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(h, 4), m2), 4));
            const __m512i s01 = _mm512_shuffle_epi8(halves[half], index01);
            const __m512i s23 = _mm512_shuffle_epi8(halves[half], index23);
            const __m512i p01 =
                _mm512_madd_epi16(_mm512_maddubs_epi16(q01, _mm512_loadu_si512(q8)), s01);
            const __m512i p23 =
                _mm512_madd_epi16(_mm512_maddubs_epi16(q23, _mm512_loadu_si512(q8 + 64)), s23);
            sumi = _mm512_add_epi32(sumi, _mm512_add_epi32(p01, p23));
            ql += 64;
            qh += 32;
            q8 += 128;
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        acc = _mm512_fmadd_ps(_mm512_set1_ps(d), _mm512_cvtepi32_ps(sumi), acc);
    }
    return _mm512_reduce_add_ps(acc);
}

// Stores four vectors of a block's values in element order into the tile layout.
inline void store_tiled_values(const __m512i e[4], uint8_t* q) {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        // qword s of vector k is qword 4s+k of the values
        const __m512i idx = _mm512_set_epi64(12 + k, 8 + k, 4 + k, k, 12 + k, 8 + k, 4 + k, k);
        const __m512i lo = _mm512_permutex2var_epi64(e[0], idx, e[1]);
        const __m512i hi = _mm512_permutex2var_epi64(e[2], idx, e[3]);
        _mm512_store_si512(q + 64 * k, _mm512_mask_blend_epi64(0xF0, lo, hi));
    }
}

// The scales of a block's sixteen groups (int16 lanes 0-15 of `group_scales`) into the tile
// layout's two vectors.
inline void store_tiled_scales(__m512i group_scales, TiledK& t) {
    const __m512i first = _mm512_slli_epi16(_mm512_srli_epi16(lane_index16(), 2), 1);
    _mm512_store_si512(t.scales[0], _mm512_permutexvar_epi16(first, group_scales));
    _mm512_store_si512(
        t.scales[1],
        _mm512_permutexvar_epi16(_mm512_add_epi16(first, _mm512_set1_epi16(1)), group_scales));
}

// Rewrites an unpacked block into the tile layout: the types without an unpacking of their own.
void to_tiled(const UnpackedK& u, TiledK& t) {
    const __m512i e[4] = {_mm512_load_si512(u.q), _mm512_load_si512(u.q + 64),
                          _mm512_load_si512(u.q + 128), _mm512_load_si512(u.q + 192)};
    store_tiled_values(e, t.q);
    alignas(32) int16_t group_scales[16];
    for (int g = 0; g < 16; ++g) group_scales[g] = u.scales[g / 2][8 * (g % 2)];
    store_tiled_scales(_mm512_castsi256_si512(load256(group_scales)), t);
    _mm512_store_ps(t.mins,
                    _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(load256(u.mins))),
                                  _mm512_set1_ps(u.dmin)));
    t.d = u.d;
}

// Q4_K and Q5_K: eight scales and mins, each for two groups; `fifth` adds the fifth bits.
template <class Block, bool kFifth>
void tile_q45_k(const Block& x, TiledK& t) {
    const __m512i sm = _mm512_cvtepu8_epi32(unpack_q4_k_scales_vector(x.scales));
    // lane g takes entry g/2 (scales) or 8 + g/2 (mins)
    const __m512i half = _mm512_srli_epi32(
        _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), 1);
    const __m512i scales32 = _mm512_permutexvar_epi32(half, sm);
    store_tiled_scales(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(scales32)), t);
    const __m512i mins = _mm512_permutexvar_epi32(_mm512_add_epi32(half, _mm512_set1_epi32(8)), sm);
    _mm512_store_ps(t.mins,
                    _mm512_mul_ps(_mm512_cvtepi32_ps(mins), _mm512_set1_ps(fp16_to_fp32(x.dmin))));
    __m512i e[4];
    q45_k_values<Block, kFifth>(x, e);
    store_tiled_values(e, t.q);
    t.d = fp16_to_fp32(x.d);
}

void tile_q4_k(const void* block, TiledK& t) {
    tile_q45_k<BlockQ4_K, false>(*static_cast<const BlockQ4_K*>(block), t);
}

void tile_q5_k(const void* block, TiledK& t) {
    tile_q45_k<BlockQ5_K, true>(*static_cast<const BlockQ5_K*>(block), t);
}

// Q6_K values are q - 32 with q six bits; the -32 goes through the activation sums as a min of
// 32·scale, so dmin is d.
void tile_q6_k(const void* block, TiledK& t) {
    const auto& x = *static_cast<const BlockQ6_K*>(block);
    const __m128i sc8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.scales));
    store_tiled_scales(_mm512_castsi256_si512(_mm256_cvtepi8_epi16(sc8)), t);
    const float d = fp16_to_fp32(x.d);
    _mm512_store_ps(
        t.mins, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_slli_epi32(_mm512_cvtepi8_epi32(sc8), 5)),
                              _mm512_set1_ps(d)));
    __m512i e[4];
    q6_k_values(x, e);
    store_tiled_values(e, t.q);
    t.d = d;
}

// Rewrites the `blocks` super-blocks of a stored row into the tile layout.
using TileKRow = void (*)(const void* row, size_t blocks, TiledK* out);

template <size_t kBlockBytes, void (*tile)(const void*, TiledK&)>
void tile_row(const void* row, size_t blocks, TiledK* out) {
    for (size_t i = 0; i < blocks; ++i)
        tile(static_cast<const uint8_t*>(row) + i * kBlockBytes, out[i]);
}

// Through the AVX2 unpacking.
template <TensorType T>
void tile_row_unpacked(const void* row, size_t blocks, TiledK* out) {
    thread_local simd::FileVector<UnpackedK> unpacked;
    if (unpacked.size() < blocks) unpacked.resize(blocks);
    avx2_unpack_k(T)(row, blocks, unpacked.data());
    for (size_t i = 0; i < blocks; ++i) to_tiled(unpacked[i], out[i]);
}

template <TensorType T>
constexpr TileKRow tile_k_row() {
    if constexpr (T == TensorType::Q4_K) return tile_row<sizeof(BlockQ4_K), tile_q4_k>;
    if constexpr (T == TensorType::Q5_K) return tile_row<sizeof(BlockQ5_K), tile_q5_k>;
    if constexpr (T == TensorType::Q6_K) return tile_row<sizeof(BlockQ6_K), tile_q6_k>;
    return tile_row_unpacked<T>;
}

struct alignas(64) Factors {
    float v[16];
};

template <bool kHalves>
void k_tile_4x4(const TiledK* const u[4], const TileBlockQ8_K* const y[4], size_t blocks,
                size_t rows, size_t count, float* out, size_t out_stride) {
    __m512 acc[4][4];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) acc[j / 4][j % 4] = _mm512_setzero_ps();
    const __m512i row_index = _mm512_srli_epi32(
        _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), 2);
    const __m512i act_index = _mm512_set_epi32(3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0);
    // factors[16i + 4r + a]: the pair's factor d_r · d_a in block i
    thread_local simd::FileVector<Factors> factors;
    if (factors.size() < blocks) factors.resize(blocks);
    for (size_t i = 0; i < blocks; ++i) {
        const __m512 dw =
            _mm512_castps128_ps512(_mm_set_ps(u[3][i].d, u[2][i].d, u[1][i].d, u[0][i].d));
        const __m512 dy =
            _mm512_castps128_ps512(_mm_set_ps(y[3][i].d, y[2][i].d, y[1][i].d, y[0][i].d));
        _mm512_store_ps(factors[i].v, _mm512_mul_ps(_mm512_permutexvar_ps(row_index, dw),
                                                    _mm512_permutexvar_ps(act_index, dy)));
    }
    for (size_t i = 0; i < blocks; ++i) {
        const float* f = factors[i].v;
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const TiledK& w = u[r][i];
            __m512i v[4], s[4];
            const __m512i q0 = _mm512_load_si512(w.q);
            const __m512i q1 = _mm512_load_si512(w.q + 64);
#pragma GCC unroll 4
            for (int a = 0; a < 4; ++a)
                v[a] =
                    _mm512_add_epi16(_mm512_maddubs_epi16(q0, _mm512_load_si512(y[a][i].qs)),
                                     _mm512_maddubs_epi16(q1, _mm512_load_si512(y[a][i].qs + 64)));
            if constexpr (kHalves) {
                const __m512i sc0 = _mm512_load_si512(w.scales[0]);
#pragma GCC unroll 4
                for (int a = 0; a < 4; ++a) s[a] = _mm512_madd_epi16(v[a], sc0);
            }
            const __m512i q2 = _mm512_load_si512(w.q + 128);
            const __m512i q3 = _mm512_load_si512(w.q + 192);
#pragma GCC unroll 4
            for (int a = 0; a < 4; ++a) {
                const __m512i p =
                    _mm512_add_epi16(_mm512_maddubs_epi16(q2, _mm512_load_si512(y[a][i].qs + 128)),
                                     _mm512_maddubs_epi16(q3, _mm512_load_si512(y[a][i].qs + 192)));
                if constexpr (kHalves)
                    s[a] = _mm512_add_epi32(s[a],
                                            _mm512_madd_epi16(p, _mm512_load_si512(w.scales[1])));
                else
                    s[a] = _mm512_madd_epi16(_mm512_add_epi16(v[a], p),
                                             _mm512_load_si512(w.scales[0]));
            }
            const __m512 m = _mm512_load_ps(w.mins);
#pragma GCC unroll 4
            for (int a = 0; a < 4; ++a) {
                const __m512 c = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s[a]),
                                                 _mm512_set1_ps(f[4 * r + a]), acc[r][a]);
                acc[r][a] = _mm512_fnmadd_ps(m, _mm512_load_ps(y[a][i].bsums), c);
            }
        }
    }
#pragma GCC unroll 4
    for (size_t r = 0; r < 4; ++r)
#pragma GCC unroll 4
        for (size_t a = 0; a < 4; ++a)
            if (r < rows && a < count) out[a * out_stride + r] = _mm512_reduce_add_ps(acc[r][a]);
}

// Unpacked weight rows and activation rows held at once, in bytes: both stay in L2 while the
// four rows of a tile stay in L1.
constexpr size_t kPanelBytes = size_t{256} << 10, kActivationBytes = size_t{512} << 10;
constexpr size_t kMaxRows = 512;

// Weight rows of a k-quant type unpacked a panel at a time, four by four activation rows a tile.
template <TensorType T>
void dot_k_tile(size_t n, const void* rows, size_t row_stride, size_t row_count, const void* act,
                size_t stride, size_t count, float* out, size_t out_stride) {
    // types whose 16-value groups each have a scale of their own
    constexpr bool kHalves = T != TensorType::Q4_K && T != TensorType::Q5_K;
    const size_t blocks = n / kQKK;
    const TilePlan plan =
        tile_plan(blocks * sizeof(TiledK), kPanelBytes, stride, kActivationBytes, 4, kMaxRows);
    thread_local simd::FileVector<TiledK> panel;
    tile_panels<4, 4, TiledK, TileBlockQ8_K>(
        plan, blocks, rows, row_stride, row_count, act, stride, count, out, out_stride, panel,
        [&](const void* row, TiledK* tiles) { tile_k_row<T>()(row, blocks, tiles); },
        [&](const TiledK* const u[4], const TileBlockQ8_K* const y[4], size_t group, size_t acts,
            float* o) { k_tile_4x4<kHalves>(u, y, blocks, group, acts, o, out_stride); });
}

}  // namespace

DotTileKernel avx512_tile_kernel(TensorType type) {
    switch (type) {
        case TensorType::Q2_K:
            return dot_k_tile<TensorType::Q2_K>;
        case TensorType::Q3_K:
            return dot_k_tile<TensorType::Q3_K>;
        case TensorType::Q4_K:
            return dot_k_tile<TensorType::Q4_K>;
        case TensorType::Q5_K:
            return dot_k_tile<TensorType::Q5_K>;
        case TensorType::Q6_K:
            return dot_k_tile<TensorType::Q6_K>;
        default:
            return nullptr;
    }
}

DotKernel avx512_kernel(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return dot_f32;
        case TensorType::F16:
            return dot_f16;
        case TensorType::Q8_0:
            return dot_q8_0;
        case TensorType::Q4_K:
            return dot_q4_k;
        case TensorType::Q6_K:
            return dot_q6_k;
        default:
            return nullptr;
    }
}

}  // namespace ml::gguf::detail
