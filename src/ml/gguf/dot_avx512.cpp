// AVX-512 dot kernels; this file alone is compiled with -mavx512f -mavx512bw -mavx512vl -mfma
// -mf16c and is only reached after the runtime check in dot.cpp. Types without a kernel here
// use the AVX2 ones.
#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"
#include "ml/gguf/unpacked_k.h"

namespace ml::gguf::detail {
namespace {

// Two 32-byte halves, `lo` in lanes 0-31.
inline __m512i join(__m256i lo, __m256i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

inline __m256i load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Sum of products of 64 signed bytes, as 16 int32 lanes. There is no 512-bit vpsignb: the
// sign of x moves onto y through a mask, and |x| is the unsigned operand.
inline __m512i dot_i8(__m512i x, __m512i y) {
    const __m512i sy = _mm512_mask_sub_epi8(y, _mm512_movepi8_mask(x), _mm512_setzero_si512(), y);
    return _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_abs_epi8(x), sy), _mm512_set1_epi16(1));
}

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
    auto load = [](const uint16_t* p) { return _mm512_cvtph_ps(load256(p)); };
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm512_fmadd_ps(load(x + i), load(y + i), a0);
        a1 = _mm512_fmadd_ps(load(x + i + 16), load(y + i + 16), a1);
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
        uint32_t u[4];
        unpack_q4_k_scales(x[i].scales, u);
        // the 16 unpacked bytes in every 128-bit lane, for the byte shuffles
        const __m512i packed =
            _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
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
            sumi = _mm512_add_epi32(sumi, _mm512_madd_epi16(_mm512_maddubs_epi16(qx, qy), scale));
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

// Four unpacked k-quant weight rows (u[r][i], group mins as floats scaled by dmin in
// mins[r][i·16]) against four activation rows in tile form (y[a][i]): the sixteen integer sums of
// a super-block stay in registers, each 64-value step loads each weight vector once for all four
// activation rows and each activation vector once for all four weight rows, and a block's sums
// are scaled once into float accumulators. Results go to out[a·out_stride + r] for the first
// `rows` weight rows and `count` activation rows (the others may repeat real rows).
void k_tile_4x4(const UnpackedK* const u[4], const float* const mins[4],
                const TileBlockQ8_K* const y[4], size_t blocks, size_t rows, size_t count,
                float* out, size_t out_stride) {
    alignas(64) float acc[4][4][16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) _mm512_store_ps(acc[j / 4][j % 4], _mm512_setzero_ps());
    for (size_t i = 0; i < blocks; ++i) {
        __m512i s00 = _mm512_setzero_si512(), s01 = s00, s02 = s00, s03 = s00;
        __m512i s10 = s00, s11 = s00, s12 = s00, s13 = s00;
        __m512i s20 = s00, s21 = s00, s22 = s00, s23 = s00;
        __m512i s30 = s00, s31 = s00, s32 = s00, s33 = s00;
        // not unrolled: the sums stay one chain each, in registers
#pragma GCC unroll 1
        for (int k = 0; k < kQKK / 64; ++k) {
            const __m512i y0 = _mm512_load_si512(y[0][i].qs + 64 * k);
            const __m512i y1 = _mm512_load_si512(y[1][i].qs + 64 * k);
            const __m512i y2 = _mm512_load_si512(y[2][i].qs + 64 * k);
            const __m512i y3 = _mm512_load_si512(y[3][i].qs + 64 * k);
            // the values of weight row r and the scales of their groups 4k..4k+3, eight
            // lanes each
#define MURNAVEL_K_TILE_ROW(r)                                                                  \
    {                                                                                           \
        const __m512i q = _mm512_load_si512(u[r][i].q + 64 * k);                                \
        const __m512i s = _mm512_load_si512(u[r][i].scales[2 * k]);                             \
        s##r##0 = _mm512_add_epi32(s##r##0, _mm512_madd_epi16(_mm512_maddubs_epi16(q, y0), s)); \
        s##r##1 = _mm512_add_epi32(s##r##1, _mm512_madd_epi16(_mm512_maddubs_epi16(q, y1), s)); \
        s##r##2 = _mm512_add_epi32(s##r##2, _mm512_madd_epi16(_mm512_maddubs_epi16(q, y2), s)); \
        s##r##3 = _mm512_add_epi32(s##r##3, _mm512_madd_epi16(_mm512_maddubs_epi16(q, y3), s)); \
    }
            MURNAVEL_K_TILE_ROW(0)
            MURNAVEL_K_TILE_ROW(1)
            MURNAVEL_K_TILE_ROW(2)
            MURNAVEL_K_TILE_ROW(3)
#undef MURNAVEL_K_TILE_ROW
        }
        __m512 bsums[4];
        float dy[4];
#pragma GCC unroll 4
        for (int a = 0; a < 4; ++a) {
            dy[a] = y[a][i].d;
            bsums[a] = _mm512_load_ps(y[a][i].bsums);
        }
#define MURNAVEL_K_TILE_SCALE(r)                                                                \
    {                                                                                           \
        const __m512 m = _mm512_load_ps(mins[r] + i * 16);                                      \
        const float d = u[r][i].d;                                                              \
        const __m512i row_sums[4] = {s##r##0, s##r##1, s##r##2, s##r##3};                       \
        _Pragma("GCC unroll 4") for (int a = 0; a < 4; ++a) {                                   \
            __m512 c = _mm512_load_ps(acc[r][a]);                                               \
            c = _mm512_fmadd_ps(_mm512_cvtepi32_ps(row_sums[a]), _mm512_set1_ps(d * dy[a]), c); \
            _mm512_store_ps(acc[r][a], _mm512_fnmadd_ps(m, bsums[a], c));                       \
        }                                                                                       \
    }
        MURNAVEL_K_TILE_SCALE(0)
        MURNAVEL_K_TILE_SCALE(1)
        MURNAVEL_K_TILE_SCALE(2)
        MURNAVEL_K_TILE_SCALE(3)
#undef MURNAVEL_K_TILE_SCALE
    }
    for (size_t r = 0; r < rows; ++r)
        for (size_t a = 0; a < count; ++a)
            out[a * out_stride + r] = _mm512_reduce_add_ps(_mm512_load_ps(acc[r][a]));
}

// Weight rows of a k-quant type in groups of four, each group unpacked once and taken against
// all activation rows.
template <TensorType T>
void dot_k_tile(size_t n, const void* rows, size_t row_stride, size_t row_count, const void* act,
                size_t stride, size_t count, float* out, size_t out_stride) {
    constexpr size_t kGroup = 4;
    const UnpackKRow unpack = avx2_unpack_k(T);
    const size_t blocks = n / kQKK;
    thread_local std::vector<UnpackedK> unpacked;
    // each block's group mins times dmin, 64-byte aligned
    struct alignas(64) GroupMins {
        float v[kQKK / 16];
    };
    thread_local std::vector<GroupMins> mins;
    if (unpacked.size() < kGroup * blocks) {
        unpacked.resize(kGroup * blocks);
        mins.resize(kGroup * blocks);
    }
    const auto* a = static_cast<const uint8_t*>(act);
    for (size_t r0 = 0; r0 < row_count; r0 += kGroup) {
        const size_t group = std::min(kGroup, row_count - r0);
        for (size_t r = 0; r < group; ++r) {
            UnpackedK* u = &unpacked[r * blocks];
            unpack(static_cast<const uint8_t*>(rows) + (r0 + r) * row_stride, blocks, u);
            for (size_t i = 0; i < blocks; ++i)
                _mm512_storeu_ps(
                    mins[r * blocks + i].v,
                    _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(load256(u[i].mins))),
                                  _mm512_set1_ps(u[i].dmin)));
        }
        const UnpackedK* u[4];
        const float* m[4];
        for (size_t r = 0; r < 4; ++r) {
            // a short group repeats its first row
            const size_t k = r < group ? r : 0;
            u[r] = &unpacked[k * blocks];
            m[r] = mins[k * blocks].v;
        }
        for (size_t a0 = 0; a0 < count; a0 += 4) {
            const size_t rows_a = std::min<size_t>(4, count - a0);
            const TileBlockQ8_K* y[4];
            for (size_t i = 0; i < 4; ++i)
                y[i] = reinterpret_cast<const TileBlockQ8_K*>(a +
                                                              (a0 + (i < rows_a ? i : 0)) * stride);
            k_tile_4x4(u, m, y, blocks, group, rows_a, out + a0 * out_stride + r0, out_stride);
        }
    }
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
