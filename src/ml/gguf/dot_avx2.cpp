// AVX2/FMA dot kernels; this file alone is compiled with -mavx2 -mfma -mf16c and is only
// reached after the runtime check in dot.cpp.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"
#include "ml/gguf/tile_panels.h"
#include "ml/gguf/unpacked_k.h"
#include "ml/simd/file_vector.h"
#include "ml/simd/half_x86.h"
#include "ml/simd/int_dot_x86.h"
#include "ml/simd/reduce_x86.h"

namespace ml::gguf::detail {
namespace {

using simd::dot_i8;
using simd::dot_u8_i8;
using simd::half_to_float;
using simd::hsum;
using simd::madd_add;

// Generation streams every weight row once from memory: the one-row kernels ask for the bytes
// this far ahead of the block they are on (the next rows of the matrix past a row's end; a
// prefetch never faults, even past the mapping).
constexpr size_t kPrefetchAhead = 2048;
// Issues one T0 prefetch per 64-byte line for `bytes` bytes, starting kPrefetchAhead past the
// block and rounding up: bytes = 100 prefetches offsets 2048 and 2112.
inline void prefetch_ahead(const void* block, size_t bytes) {
    const char* p = static_cast<const char*>(block) + kPrefetchAhead;
    for (size_t o = 0; o < bytes; o += 64) _mm_prefetch(p + o, _MM_HINT_T0);
}

// Four independent eight-float accumulators take 32 elements per pass, so consecutive FMAs do not
// depend on one another. Elements past the last multiple of 32 go through the scalar tail: for n =
// 70 the vector loop covers 0..63 and the tail covers 64..69. The additions run in a different
// order from a plain loop, so the last bits can differ from a scalar sum.
float dot_f32(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const float*>(row);
    auto* y = static_cast<const float*>(act);
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8 * k), _mm256_loadu_ps(y + i + 8 * k),
                                     acc[k]);
    // The four accumulators are combined pairwise before one horizontal sum, and the tail is added
    // to that scalar afterwards.
    float sum = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
    for (; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

// Follows the same scheme as dot_f32, but both the weights and the activations are half floats.
// They are widened eight at a time before each FMA, and the tail converts them one element at a
// time.
float dot_f16(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const uint16_t*>(row);
    auto* y = static_cast<const uint16_t*>(act);
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm256_fmadd_ps(simd::load_half8(x + i + 8 * k),
                                     simd::load_half8(y + i + 8 * k), acc[k]);
    float sum = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
    for (; i < n; ++i) sum += half_to_float(x[i]) * half_to_float(y[i]);
    return sum;
}

// The 32 4-bit values of a block: low nibbles (elements 0-15), then high nibbles (16-31).
inline __m256i nibbles(const uint8_t* qs) {
    // Only the first 16 bytes are read. The 16-bit shift drags the neighbouring byte's low bits
    // into each byte's high nibble, and the 0x0F mask drops them. A byte 0xA3 at index b gives 3
    // for element b and 10 for element b + 16.
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
    const __m128i mask = _mm_set1_epi8(0x0F);
    return _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(q, 4), mask), _mm_and_si128(q, mask));
}

// 0x10 in byte e where bit e of the block's fifth bits is set.
inline __m256i fifth_bits(const uint8_t* qh) {
    // Copied into an integer first, so qh needs no 4-byte alignment.
    uint32_t bits;
    std::memcpy(&bits, qh, 4);
    // byte e takes byte e/8 of the bits, then keeps only bit e%8
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                            _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202,
                                              0x0101010101010101, 0x0000000000000000));
    const __m256i others = _mm256_set1_epi64x(0x7fbfdfeff7fbfdfe);  // ~(1 << e%8)
    // ORing in every other bit leaves a byte at 0xFF exactly when its own bit was set, so the
    // compare marks those bytes 0xFF and the rest 0. Element 10 reads byte 1 of the bits, and its
    // OR with 0xFB is 0xFF only if bit 2 is set.
    const __m256i set = _mm256_cmpeq_epi8(_mm256_or_si256(spread, others), _mm256_set1_epi8(-1));
    // Keeping only 0x10 lets the result be ORed onto a nibble as its fifth bit.
    return _mm256_and_si256(set, _mm256_set1_epi8(0x10));
}

// The 32 values of each block type as bytes, in element order.
inline __m256i q8_0_values(const BlockQ8_0& b) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.qs));
}
inline __m256i q4_0_values(const BlockQ4_0& b) {
    // Subtracting 8 centres the nibbles, so 0..15 becomes -8..7.
    return _mm256_sub_epi8(nibbles(b.qs), _mm256_set1_epi8(8));
}
inline __m256i q5_0_values(const BlockQ5_0& b) {
    // The fifth bit lifts the values to 0..31, and subtracting 16 gives -16..15.
    return _mm256_sub_epi8(_mm256_or_si256(nibbles(b.qs), fifth_bits(b.qh)), _mm256_set1_epi8(16));
}
inline __m256i q4_1_values(const BlockQ4_1& b) {
    // Q4_1 and Q5_1 keep their values unsigned, and their offset m is added separately by
    // dot_offset and OffsetRows.
    return nibbles(b.qs);
}
inline __m256i q5_1_values(const BlockQ5_1& b) {
    return _mm256_or_si256(nibbles(b.qs), fifth_bits(b.qh));
}

// The same, chosen by block type.
inline __m256i values_of(const BlockQ8_0& b) {
    return q8_0_values(b);
}
inline __m256i values_of(const BlockQ4_0& b) {
    return q4_0_values(b);
}
inline __m256i values_of(const BlockQ5_0& b) {
    return q5_0_values(b);
}
inline __m256i values_of(const BlockQ4_1& b) {
    return q4_1_values(b);
}
inline __m256i values_of(const BlockQ5_1& b) {
    return q5_1_values(b);
}

// Rows of blocks of 32 signed values and a scale d, against Q8_0 activations.
template <class Block, __m256i (*values)(const Block&)>
float dot_scaled(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const Block*>(row);
    auto* y = static_cast<const BlockQ8_0*>(act);
    __m256 acc = _mm256_setzero_ps();
    // Only whole blocks are taken (n / kQK of them), so elements past the last whole block are not
    // read.
    for (size_t i = 0; i < n / kQK; ++i) {
        const __m256i qy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].qs));
        // Each block's integer sums get that block's own product of the two half-float scales
        // before joining the float accumulator. The eight lanes are added together only after the
        // loop.
        const __m256 d = _mm256_set1_ps(half_to_float(x[i].d) * half_to_float(y[i].d));
        acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(dot_i8(values(x[i]), qy)), acc);
    }
    return hsum(acc);
}

// Rows of blocks of 32 unsigned values, a scale d and an offset m, against Q8_1 activations:
// d·dy·Σ q·qy per block, plus m times the activation block's stored dy·Σ qy.
template <class Block, __m256i (*values)(const Block&)>
float dot_offset(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const Block*>(row);
    auto* y = static_cast<const BlockQ8_1*>(act);
    __m256 acc = _mm256_setzero_ps();
    // Kept as a separate scalar because each block adds only one product, m·s. It joins the lane
    // total once, at the end.
    float offsets = 0;
    for (size_t i = 0; i < n / kQK; ++i) {
        const __m256i qy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].qs));
        const __m256 d = _mm256_set1_ps(half_to_float(x[i].d) * half_to_float(y[i].d));
        acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(dot_u8_i8(values(x[i]), qy)), acc);
        offsets += half_to_float(x[i].m) * half_to_float(y[i].s);
    }
    return hsum(acc) + offsets;
}

// A direct one-row Q4_K kernel. For each super-block it builds d·Σ scale·q·y and dmin·Σ
// min·(activation sums) in two accumulators, and the result is their difference, which matches
// values of the form d·scale·q − dmin·min.
float dot_q4_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ4_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m256i mask = _mm256_set1_epi8(0x0F);
    __m256 acc = _mm256_setzero_ps();
    __m256 acc_min = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        // Asks for one block's worth of bytes kPrefetchAhead ahead while this block is processed.
        prefetch_ahead(x + i, sizeof(BlockQ4_K));
        uint32_t u[4];
        // Bytes 0..7 of the 16 unpacked bytes are read below as the eight 32-value scales, and
        // bytes 8..15 as the eight mins.
        unpack_q4_k_scales(x[i].scales, u);
        const uint8_t* sc = reinterpret_cast<const uint8_t*>(u);

        // mins · (sums of 16 activations), each min covering two sums
        const __m128i m8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 2));
        // Each min is doubled into two int16 lanes (m0 m0 m1 m1 …), so it meets both 16-element
        // activation sums of its 32-element subblock.
        const __m256i mins16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(m8, m8));
        const __m256i bsums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].bsums));
        // The pairwise multiply-add gives eight int32 lanes, where lane g = min_g·(bsums[2g] +
        // bsums[2g+1]).
        const __m256i summs = _mm256_madd_epi16(bsums, mins16);

        const uint8_t* q4 = x[i].qs;
        const int8_t* q8 = y[i].qs;
        __m256i sumi = _mm256_setzero_si256();
        // Each pass takes 32 packed bytes. The low nibbles are elements 64j..64j+31 and use scale
        // sc[2j]; the high nibbles are the next 32 and use sc[2j+1].
        for (int j = 0; j < 4; ++j) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q4 + 32 * j));
            const __m256i lo = _mm256_and_si256(q, mask);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(q, 4), mask);
            const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8 + 64 * j));
            const __m256i y1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8 + 64 * j + 32));
            // maddubs multiplies the unsigned nibbles by the signed activations and adds adjacent
            // pairs into int16. The result is at most 15·128·2 = 3840 in magnitude, so no pair
            // saturates. The madd by the scale then widens to int32.
            const __m256i p0 =
                _mm256_madd_epi16(_mm256_maddubs_epi16(lo, y0), _mm256_set1_epi16(sc[2 * j]));
            const __m256i p1 =
                _mm256_madd_epi16(_mm256_maddubs_epi16(hi, y1), _mm256_set1_epi16(sc[2 * j + 1]));
            sumi = _mm256_add_epi32(sumi, _mm256_add_epi32(p0, p1));
        }
        // The Q8_K scale is a plain float, while the weight scales are half floats.
        const float d = y[i].d * half_to_float(x[i].d);
        const float dmin = y[i].d * half_to_float(x[i].dmin);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(d), _mm256_cvtepi32_ps(sumi), acc);
        acc_min = _mm256_fmadd_ps(_mm256_set1_ps(dmin), _mm256_cvtepi32_ps(summs), acc_min);
    }
    // The min term is kept in its own accumulator and subtracted once from the total, not once per
    // block.
    return hsum(acc) - hsum(acc_min);
}

// A direct one-row Q6_K kernel. The values are sc·(q − 32) with a six-bit q, computed as Σ sc·q·y
// minus 32·Σ sc·(16-element activation sums). Both parts are kept in int32 per super-block, then
// scaled by the single d.
float dot_q6_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ6_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m256i m4 = _mm256_set1_epi8(0x0F);
    const __m256i m2 = _mm256_set1_epi8(0x03);
    __m256 acc = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        prefetch_ahead(x + i, sizeof(BlockQ6_K));
        // the -32 offset of every value, taken out through the activation's 16-element sums
        const __m256i bsums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].bsums));
        const __m256i scales16 =
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[i].scales)));
        // madd pairs the 16 group scales with the 16 activation sums into eight int32 lanes.
        // Multiplying by -32 makes sumi start at the offset term.
        __m256i sumi =
            _mm256_mullo_epi32(_mm256_madd_epi16(bsums, scales16), _mm256_set1_epi32(-32));

        const uint8_t* ql = x[i].ql;
        const uint8_t* qh = x[i].qh;
        const int8_t* sc = x[i].scales;
        const int8_t* q8 = y[i].qs;
        // Each half covers 128 elements, taken from 64 bytes of ql, 32 of qh, eight scales and 128
        // activations. The pointers advance by those amounts at the end of the pass.
        for (int half = 0; half < 2; ++half) {
            const __m256i la = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
            const __m256i lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
            const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qh));
            // q[k] holds elements 32k..32k+31 of the half. Its low four bits come from the low
            // nibbles of la, then lb, then the high nibbles of la, then lb. Its bits 4–5 come from
            // bit pairs 0–1, 2–3, 4–5 and 6–7 of h, giving values 0..63.
            const __m256i q[4] = {
                _mm256_or_si256(_mm256_and_si256(la, m4),
                                _mm256_slli_epi16(_mm256_and_si256(h, m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(lb, m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 2), m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(_mm256_srli_epi16(la, 4), m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 4), m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(_mm256_srli_epi16(lb, 4), m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 6), m2), 4)),
            };
            for (int k = 0; k < 4; ++k) {
                const __m256i yk =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8 + 32 * k));
                // Each 16 elements has its own scale: the low 16 bytes of q[k] use sc[2k] and the
                // high 16 use sc[2k+1]. These line up with the 128-bit halves of the int16 output
                // from maddubs.
                const __m256i scale =
                    _mm256_set_m128i(_mm_set1_epi16(sc[2 * k + 1]), _mm_set1_epi16(sc[2 * k]));
                // With q ≤ 63, each int16 pair sum is at most 63·128·2 = 16128 in magnitude, below
                // saturation.
                sumi = _mm256_add_epi32(sumi,
                                        _mm256_madd_epi16(_mm256_maddubs_epi16(q[k], yk), scale));
            }
            ql += 64;
            qh += 32;
            sc += 8;
            q8 += 128;
        }
        const float d = y[i].d * half_to_float(x[i].d);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(d), _mm256_cvtepi32_ps(sumi), acc);
    }
    return hsum(acc);
}

// A row kernel over R activation rows at once (K::run<R>) applied to `count` rows: groups of
// four, then the rest.
template <class K>
void in_fours(size_t n, const void* row, const void* act, size_t stride, size_t count, float* out) {
    // Each run<R> reads R activation rows spaced stride bytes apart and writes R outputs, so the
    // loop steps the activations by 4·stride and out by 4. count = 7 gives one run<4> and then
    // run<3>; count 0 writes nothing.
    auto* a = static_cast<const uint8_t*>(act);
    for (; count >= 4; count -= 4, a += 4 * stride, out += 4)
        K::template run<4>(n, row, a, stride, out);
    switch (count) {
        case 3:
            return K::template run<3>(n, row, a, stride, out);
        case 2:
            return K::template run<2>(n, row, a, stride, out);
        case 1:
            return K::template run<1>(n, row, a, stride, out);
        default:
            return;
    }
}

// Row r starts r·stride bytes after act, so with R = 1 the stride is never used.
template <int R>
std::array<const uint8_t*, R> activation_rows(const void* act, size_t stride) {
    std::array<const uint8_t*, R> rows;
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) rows[r] = static_cast<const uint8_t*>(act) + r * stride;
    return rows;
}

// One row of 32-element blocks with a scale d against R Q8_0 activation rows; each row's sums
// run in the order of dot_scaled.
template <class Block>
struct ScaledRows {
    template <int R>
    static void run(size_t n, const void* row, const void* act, size_t stride, float* out) {
        // The weight block is decoded once per block index and shared by all R activation rows.
        // Each row keeps its own lane accumulator.
        auto* x = static_cast<const Block*>(row);
        const auto a = activation_rows<R>(act, stride);
        __m256 acc[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_ps();
        for (size_t i = 0; i < n / kQK; ++i) {
            const __m256i v = values_of(x[i]);
            // maddubs needs an unsigned first operand. av is |v|, worked out once per block, and
            // sign_epi8(qy, v) gives each row's qy with v's sign (zero where v is zero). So each
            // byte product av·sign(qy, v) equals v·qy.
            const __m256i av = _mm256_sign_epi8(v, v);
            const float xd = half_to_float(x[i].d);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const BlockQ8_0& y = reinterpret_cast<const BlockQ8_0*>(a[r])[i];
                const __m256i qy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y.qs));
                // Multiplying the int16 pair sums by 1 through madd widens them and adds them into
                // eight int32 lanes.
                const __m256i p = _mm256_madd_epi16(
                    _mm256_maddubs_epi16(av, _mm256_sign_epi8(qy, v)), _mm256_set1_epi16(1));
                acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(xd * half_to_float(y.d)),
                                         _mm256_cvtepi32_ps(p), acc[r]);
            }
        }
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]);
    }
};

// One row of 32-element blocks with a scale d and an offset m against R Q8_1 activation rows,
// in the order of dot_offset.
template <class Block>
struct OffsetRows {
    template <int R>
    static void run(size_t n, const void* row, const void* act, size_t stride, float* out) {
        auto* x = static_cast<const Block*>(row);
        const auto a = activation_rows<R>(act, stride);
        __m256 acc[R];
        float offsets[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            acc[r] = _mm256_setzero_ps();
            offsets[r] = 0;
        }
        for (size_t i = 0; i < n / kQK; ++i) {
            // The values, d and m are read once per weight block and reused for every activation
            // row. Each row has its own lane accumulator and scalar offset sum.
            const __m256i v = values_of(x[i]);
            const float xd = half_to_float(x[i].d), xm = half_to_float(x[i].m);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const BlockQ8_1& y = reinterpret_cast<const BlockQ8_1*>(a[r])[i];
                const __m256i qy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y.qs));
                acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(xd * half_to_float(y.d)),
                                         _mm256_cvtepi32_ps(dot_u8_i8(v, qy)), acc[r]);
                offsets[r] += xm * half_to_float(y.s);
            }
        }
#pragma GCC unroll 4
        // Each output is its lane total plus its own offset sum, as in dot_offset.
        for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]) + offsets[r];
    }
};

// The lanes of scales[k]: the low eight take group 2k's scale, the high eight group 2k+1's.
inline void set_scales(UnpackedK& u, const int16_t group_scales[16]) {
    // For each 32-value step k, one 32-byte vector of int16 holds group 2k's scale in lanes 0..7
    // and group 2k+1's in lanes 8..15. These match the int16 pair sums that maddubs makes from
    // bytes 0..15 and 16..31. The aligned store needs each u.scales[k] on a 32-byte boundary.
    for (int k = 0; k < kQKK / 32; ++k)
        _mm256_store_si256(reinterpret_cast<__m256i*>(u.scales[k]),
                           _mm256_set_m128i(_mm_set1_epi16(group_scales[2 * k + 1]),
                                            _mm_set1_epi16(group_scales[2 * k])));
}

// An aligned store, so every destination passed here must sit on a 32-byte boundary.
inline void store(uint8_t* p, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// Q5_K has one scale and one min per 32 values. Writing each into both of its 16-value groups
// (index g / 2) puts it in the common 16-group form of UnpackedK. The values are stored unsigned
// as 0..31, and the min is subtracted later through dmin.
void unpack_q5_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ5_K*>(block);
    uint32_t packed[4];
    unpack_q4_k_scales(x.scales, packed);
    const auto* sc = reinterpret_cast<const uint8_t*>(packed);
    int16_t scales[16];
    for (int g = 0; g < 16; ++g) {
        scales[g] = sc[g / 2];
        u.mins[g] = sc[8 + g / 2];
    }
    set_scales(u, scales);
    const __m256i mask = _mm256_set1_epi8(0x0F), fifth = _mm256_set1_epi8(0x10);
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qh));
    for (int j = 0; j < 4; ++j) {
        // values 64j..64j+31 take the low nibbles and bit 2j of qh, the next 32 the high
        // nibbles and bit 2j+1
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qs + 32 * j));
        // The 16-bit shifts move bit 2j (or 2j+1) of every qh byte to bit 4 of the same byte. Bits
        // dragged across from the neighbouring byte land outside 0x10 and are masked off.
        const __m256i h_lo =
            _mm256_and_si256(_mm256_slli_epi16(_mm256_srli_epi16(h, 2 * j), 4), fifth);
        const __m256i h_hi =
            _mm256_and_si256(_mm256_slli_epi16(_mm256_srli_epi16(h, 2 * j + 1), 4), fifth);
        store(u.q + 64 * j, _mm256_or_si256(_mm256_and_si256(q, mask), h_lo));
        store(u.q + 64 * j + 32,
              _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(q, 4), mask), h_hi));
    }
    u.d = half_to_float(x.d);
    u.dmin = half_to_float(x.dmin);
}

// Uses the same layout as unpack_q5_k without the fifth bit, so the values are 0..15.
void unpack_q4_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ4_K*>(block);
    uint32_t packed[4];
    unpack_q4_k_scales(x.scales, packed);
    const auto* sc = reinterpret_cast<const uint8_t*>(packed);
    int16_t scales[16];
    for (int g = 0; g < 16; ++g) {
        scales[g] = sc[g / 2];
        u.mins[g] = sc[8 + g / 2];
    }
    set_scales(u, scales);
    const __m256i mask = _mm256_set1_epi8(0x0F);
    for (int j = 0; j < 4; ++j) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qs + 32 * j));
        store(u.q + 64 * j, _mm256_and_si256(q, mask));
        store(u.q + 64 * j + 32, _mm256_and_si256(_mm256_srli_epi16(q, 4), mask));
    }
    u.d = half_to_float(x.d);
    u.dmin = half_to_float(x.dmin);
}

// Q6_K values are q - 32 with q six bits; the -32 goes through the activation sums, weighted
// 32·scale, so dmin is d.
void unpack_q6_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ6_K*>(block);
    int16_t scales[16];
    for (int g = 0; g < 16; ++g) {
        scales[g] = x.scales[g];
        // With scale -5 the min is -160. Since dmin = d, the later subtraction of
        // dmin·min·(activation sum) removes 32 from every value of the group.
        u.mins[g] = static_cast<int16_t>(32 * scales[g]);
    }
    set_scales(u, scales);
    const __m256i m4 = _mm256_set1_epi8(0x0F), m2 = _mm256_set1_epi8(0x03);
    for (int half = 0; half < 2; ++half) {
        const uint8_t* ql = x.ql + 64 * half;
        const __m256i la = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
        const __m256i lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qh + 32 * half));
        uint8_t* q = u.q + 128 * half;
        // Assembles the bits the same way as dot_q6_k but stores them in element order for the
        // shared unpacked kernels.
        store(q, _mm256_or_si256(_mm256_and_si256(la, m4),
                                 _mm256_slli_epi16(_mm256_and_si256(h, m2), 4)));
        store(q + 32,
              _mm256_or_si256(_mm256_and_si256(lb, m4),
                              _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 2), m2), 4)));
        store(q + 64,
              _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(la, 4), m4),
                              _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 4), m2), 4)));
        store(q + 96,
              _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(lb, 4), m4),
                              _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 6), m2), 4)));
    }
    // Setting dmin equal to d makes the min term d·32·scale·Σy, which is the offset part of
    // d·scale·(q − 32).
    u.d = u.dmin = half_to_float(x.d);
}

void unpack_q2_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ2_K*>(block);
    int16_t scales[16];
    for (int g = 0; g < 16; ++g) {
        // The low nibble is the group's scale and the high nibble its min, both 0..15.
        scales[g] = x.scales[g] & 0x0F;
        u.mins[g] = x.scales[g] >> 4;
    }
    set_scales(u, scales);
    const __m256i mask = _mm256_set1_epi8(0x03);
    for (int k = 0; k < 2; ++k) {
        // values 128k+32j..+31 are bits 2j and 2j+1 of the same 32 bytes
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qs + 32 * k));
        // Pass j keeps bits 2j..2j+1 of each byte; the 0x03 mask drops anything the 16-bit shift
        // carries in from the neighbouring byte. Byte b of chunk k yields elements 128k + b, +32,
        // +64 and +96.
        for (int j = 0; j < 4; ++j)
            store(u.q + 128 * k + 32 * j, _mm256_and_si256(_mm256_srli_epi16(q, 2 * j), mask));
    }
    u.d = half_to_float(x.d);
    u.dmin = half_to_float(x.dmin);
}

// Q3_K values are q - 4 with q = two low bits | the hmask bit as 4; the -4 goes through the
// activation sums, weighted 4·scale, so dmin is d.
void unpack_q3_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ3_K*>(block);
    int8_t packed[16];
    unpack_q3_k_scales(x.scales, packed);
    int16_t scales[16];
    for (int g = 0; g < 16; ++g) {
        // The unpacked scales come biased by 32, and subtracting 32 gives the signed scale.
        scales[g] = static_cast<int16_t>(packed[g] - 32);
        u.mins[g] = static_cast<int16_t>(4 * scales[g]);
    }
    set_scales(u, scales);
    const __m256i mask = _mm256_set1_epi8(0x03), third = _mm256_set1_epi8(0x04);
    const __m256i hm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.hmask));
    for (int k = 0; k < 2; ++k) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x.qs + 32 * k));
        for (int j = 0; j < 4; ++j) {
            const __m256i low = _mm256_and_si256(_mm256_srli_epi16(q, 2 * j), mask);
            // Bit 4k+j of each hmask byte is shifted to bit 2 of the same byte and masked to 0x04.
            // This adds 4 to the two low bits, so q runs 0..7.
            const __m256i high =
                _mm256_and_si256(_mm256_slli_epi16(_mm256_srli_epi16(hm, 4 * k + j), 2), third);
            store(u.q + 128 * k + 32 * j, _mm256_or_si256(low, high));
        }
    }
    u.d = u.dmin = half_to_float(x.d);
}

// The super-blocks of the current weight row, unpacked: one buffer per thread.
simd::FileVector<UnpackedK>& unpacked_row(size_t blocks) {
    // The buffer grows to the largest block count seen on this thread and never shrinks.
    // dot_k_multi fills it, and UnpackedKRows::run fetches it again with the same count, so
    // nothing else on the thread may unpack into it between those two steps.
    thread_local simd::FileVector<UnpackedK> row;
    if (row.size() < blocks) row.resize(blocks);
    return row;
}

template <int R>
void dot_unpacked_k_rows(const UnpackedK* u, size_t blocks, const void* act, size_t stride,
                         float* out) {
    // Runs one unpacked row against R Q8_K activation rows. Each 32-value step's values and scales
    // are loaded once and used for all R rows.
    const auto a = activation_rows<R>(act, stride);
    __m256 acc[R], acc_min[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) acc[r] = acc_min[r] = _mm256_setzero_ps();
    for (size_t i = 0; i < blocks; ++i) {
        __m256i sumi[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) sumi[r] = _mm256_setzero_si256();
        for (int k = 0; k < kQKK / 32; ++k) {
            // These are aligned loads, so the unpacked q and scales of every block must sit on
            // 32-byte boundaries.
            const __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(u[i].q + 32 * k));
            const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i*>(u[i].scales[k]));
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) {
                const int8_t* q8 = reinterpret_cast<const BlockQ8_K*>(a[r])[i].qs + 32 * k;
                const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8));
                // madd_add combines the int16 pair products of the unsigned values and the
                // activations with the step's 16 scale lanes into sumi.
                sumi[r] = madd_add(sumi[r], _mm256_maddubs_epi16(q, y), s);
            }
        }
        // The 16 mins pair with the activation block's 16 sums of 16 values, and madd gives eight
        // int32 lanes of min·sum. For Q3_K and Q6_K, dmin is d and the mins are 4 or 32 times the
        // scale, which takes out the value offset.
        const __m256i mins = _mm256_load_si256(reinterpret_cast<const __m256i*>(u[i].mins));
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const BlockQ8_K& y = reinterpret_cast<const BlockQ8_K*>(a[r])[i];
            const __m256i bsums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y.bsums));
            acc[r] =
                _mm256_fmadd_ps(_mm256_set1_ps(y.d * u[i].d), _mm256_cvtepi32_ps(sumi[r]), acc[r]);
            acc_min[r] =
                _mm256_fmadd_ps(_mm256_set1_ps(y.d * u[i].dmin),
                                _mm256_cvtepi32_ps(_mm256_madd_epi16(bsums, mins)), acc_min[r]);
        }
    }
#pragma GCC unroll 4
    // Each output is the scale part minus the min part, combined only after the last block.
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]) - hsum(acc_min[r]);
}

struct UnpackedKRows {
    template <int R>
    static void run(size_t n, const void* row, const void* act, size_t stride, float* out) {
        // Ignores `row` and reads this thread's unpacked buffer, which dot_k_multi must have
        // filled for this row just before. n only sets the block count.
        dot_unpacked_k_rows<R>(unpacked_row(n / kQKK).data(), n / kQKK, act, stride, out);
    }
};

// k-quant rows unpacked once, then taken against the activation rows four at a time.
template <class Block, void (*unpack)(const void*, UnpackedK&)>
void dot_k_multi(size_t n, const void* row, const void* act, size_t stride, size_t count,
                 float* out) {
    // Every block of the row is unpacked once up front and then shared by all `count` activation
    // rows through in_fours.
    const size_t blocks = n / kQKK;
    simd::FileVector<UnpackedK>& u = unpacked_row(blocks);
    auto* x = static_cast<const Block*>(row);
    for (size_t i = 0; i < blocks; ++i) unpack(&x[i], u[i]);
    in_fours<UnpackedKRows>(n, row, act, stride, count, out);
}

// One-row kernels of the types that have only the unpacked form.
template <class Block, void (*unpack)(const void*, UnpackedK&)>
float dot_k_one(size_t n, const void* row, const void* act) {
    float out;
    // Stride 0 with count 1 sends the single activation row through run<1>, which never reads the
    // stride.
    dot_k_multi<Block, unpack>(n, row, act, 0, 1, &out);
    return out;
}

template <class Block, void (*unpack)(const void*, UnpackedK&)>
void unpack_row(const void* row, size_t blocks, UnpackedK* out) {
    // Unpacks `blocks` consecutive blocks into out, which must hold that many entries.
    auto* x = static_cast<const Block*>(row);
    for (size_t i = 0; i < blocks; ++i) unpack(&x[i], out[i]);
}

// Four 32-byte rows read as 8-byte columns: out[k] holds column k of rows 0..3.
inline void transpose_columns(const void* rows, __m256i out[4]) {
    // Makes aligned loads of four consecutive 32-byte rows.
    const auto* p = static_cast<const __m256i*>(rows);
    const __m256i r0 = _mm256_load_si256(p), r1 = _mm256_load_si256(p + 1);
    const __m256i r2 = _mm256_load_si256(p + 2), r3 = _mm256_load_si256(p + 3);
    // Within each 128-bit lane, even01 holds columns 0 and 2 of rows 0 and 1, and odd01 holds
    // columns 1 and 3.
    const __m256i even01 = _mm256_unpacklo_epi64(r0, r1), odd01 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i even23 = _mm256_unpacklo_epi64(r2, r3), odd23 = _mm256_unpackhi_epi64(r2, r3);
    // 0x20 joins the low 128-bit lanes to give column 0 (or 1) of rows 0..3; 0x31 joins the high
    // lanes for columns 2 and 3.
    out[0] = _mm256_permute2x128_si256(even01, even23, 0x20);
    out[1] = _mm256_permute2x128_si256(odd01, odd23, 0x20);
    out[2] = _mm256_permute2x128_si256(even01, even23, 0x31);
    out[3] = _mm256_permute2x128_si256(odd01, odd23, 0x31);
}

// The tile layout read as 32-byte halves: half H of each 64-byte vector holds the 32-value
// groups 4H..4H+3, the same for the weights, their scales and the activations, and its mins and
// activation sums are lanes 8H..8H+7. Both the values and the scales move as 8-byte columns of
// 32-byte rows: column k of values row s is bytes 8s..8s+7 of vector k, and column 2h of scales
// row s (four copies of group 2s+h's scale) is lanes 4s..4s+3 of scales[h].
void to_tiled(const UnpackedK& u, TiledK& t) {
    // Each half h handles the four 32-value groups 4h..4h+3, that is u.q bytes 128h..128h+127 and
    // u.scales[4h..4h+3].
    for (int h = 0; h < 2; ++h) {
        __m256i c[4];
        // Column k (bytes 8k..8k+7) of the four groups goes to half h of vector k, so one 32-byte
        // load gives the same eight elements of every group.
        transpose_columns(u.q + 128 * h, c);
        for (int k = 0; k < 4; ++k)
            _mm256_store_si256(reinterpret_cast<__m256i*>(t.q + 64 * k + 32 * h), c[k]);
        // Column 0 (lanes 0..3) is four copies of the scale of each group's first 16 values, and
        // column 2 (lanes 8..11) of its second 16. Columns 1 and 3 repeat them and are dropped.
        transpose_columns(u.scales[4 * h], c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(t.scales[0] + 16 * h), c[0]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(t.scales[1] + 16 * h), c[2]);
        const __m256i m =
            _mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(u.mins + 8 * h)));
        // The mins become floats already multiplied by dmin, so k_tile subtracts them with no
        // further factor and TiledK needs no dmin.
        _mm256_store_ps(t.mins + 8 * h,
                        _mm256_mul_ps(_mm256_set1_ps(u.dmin), _mm256_cvtepi32_ps(m)));
    }
    t.d = u.d;
}

// An aligned 32-byte load, so the tiled weights, scales and activations must sit on 32-byte
// boundaries.
inline __m256i load_a(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// Products of one half of a weight block with one activation block: the steps `first` and
// `first` + 1, or all four, added as int16 (their sums stay below 2^15 for every k-quant).
template <int kSteps>
inline __m256i step_sums(const TiledK& w, const TileBlockQ8_K& y, int first, int half) {
    // o selects step `first` in the given half. Within each 32-byte half, int16 lane 4s + t pairs
    // bytes 8s + 2t and 8s + 2t + 1 of group 4·half + s. So adding steps k sums elements 8k + 2t
    // and 8k + 2t + 1 of that group. Steps 0–1 cover its first 16 values and steps 2–3 its second
    // 16.
    const int o = 64 * first + 32 * half;
    __m256i v = _mm256_maddubs_epi16(load_a(w.q + o), load_a(y.qs + o));
#pragma GCC unroll 4
    for (int k = 1; k < kSteps; ++k)
        v = _mm256_add_epi16(
            v, _mm256_maddubs_epi16(load_a(w.q + o + 64 * k), load_a(y.qs + o + 64 * k)));
    return v;
}

// R weight rows × A activation rows of tiled blocks, each pair's sums held in a register.
template <int R, int A, bool kHalves>
void k_tile(const TiledK* const u[], const TileBlockQ8_K* const y[], size_t blocks, size_t rows,
            size_t count, float* out, size_t out_stride) {
    // Holds R·A float accumulators, one per weight/activation pair, across all blocks. Only pairs
    // with r < rows and a < count are written out.
    __m256 acc[R][A];
#pragma GCC unroll 16
    for (int j = 0; j < R * A; ++j) acc[j / A][j % A] = _mm256_setzero_ps();
    // factors[(i·R + r)·A + a]: the pair's factor d_r · d_a in block i
    thread_local simd::FileVector<float> factors;
    // This thread's factor table grows to blocks·R·A floats and is filled for the whole row before
    // the main loop. Block i then reads its factors as f[r·A + a].
    if (factors.size() < blocks * R * A) factors.resize(blocks * R * A);
    for (size_t i = 0; i < blocks; ++i)
        for (int r = 0; r < R; ++r)
            for (int a = 0; a < A; ++a) factors[(i * R + r) * A + a] = u[r][i].d * y[a][i].d;
    for (size_t i = 0; i < blocks; ++i) {
        const float* f = &factors[i * R * A];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            const TiledK& w = u[r][i];
            __m256i s[A];
#pragma GCC unroll 2
            for (int half = 0; half < 2; ++half) {
#pragma GCC unroll 4
                for (int a = 0; a < A; ++a) {
                    __m256i p;
                    // With kHalves, steps 0–1 are weighted by scales[0] and steps 2–3 by
                    // scales[1], the two 16-value groups' own scales. Otherwise one scale covers
                    // the whole 32-value group, so all four steps are added before a single madd.
                    // madd turns lanes 4s..4s+3 times group s's scale into int32 lanes 2s and
                    // 2s+1.
                    if constexpr (kHalves)
                        p = _mm256_add_epi32(_mm256_madd_epi16(step_sums<2>(w, y[a][i], 0, half),
                                                               load_a(w.scales[0] + 16 * half)),
                                             _mm256_madd_epi16(step_sums<2>(w, y[a][i], 2, half),
                                                               load_a(w.scales[1] + 16 * half)));
                    else
                        p = _mm256_madd_epi16(step_sums<4>(w, y[a][i], 0, half),
                                              load_a(w.scales[0] + 16 * half));
                    // Both halves add into the same int32 lanes, which mixes groups s and 4 + s.
                    // The result is unchanged because every lane of the block gets the same factor
                    // d_r·d_a.
                    s[a] = half == 0 ? p : _mm256_add_epi32(s[a], p);
                }
            }
            // Lanes 0..7 and 8..15 of w.mins are the dmin-weighted mins of the block's 16 groups.
            const __m256 m0 = _mm256_load_ps(w.mins), m1 = _mm256_load_ps(w.mins + 8);
#pragma GCC unroll 4
            for (int a = 0; a < A; ++a) {
                __m256 c = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s[a]), _mm256_set1_ps(f[r * A + a]),
                                           acc[r][a]);
                // Each mins lane is multiplied by the activation's float sum for the same 16-value
                // group and subtracted, with no d_r·d_a factor applied.
                c = _mm256_fnmadd_ps(m0, _mm256_load_ps(y[a][i].bsums), c);
                acc[r][a] = _mm256_fnmadd_ps(m1, _mm256_load_ps(y[a][i].bsums + 8), c);
            }
        }
    }
#pragma GCC unroll 4
    // Results are stored activation-major: activation a's value for weight row r goes to
    // out[a·out_stride + r].
    for (size_t r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (size_t a = 0; a < A; ++a)
            if (r < rows && a < count) out[a * out_stride + r] = hsum(acc[r][a]);
}

// Unpacked weight rows and activation rows held at once, in bytes: both stay in L2 while the
// rows of a tile stay in L1.
constexpr size_t kPanelBytes = size_t{128} << 10, kActivationBytes = size_t{256} << 10;
constexpr size_t kMaxRows = 512;

// Weight rows of a k-quant type unpacked and tiled a panel at a time, two rows by four activation
// rows a tile.
template <TensorType T, class Block, void (*unpack)(const void*, UnpackedK&)>
void dot_k_tile(size_t n, const void* rows, size_t row_stride, size_t row_count, const void* act,
                size_t stride, size_t count, float* out, size_t out_stride) {
    // types whose 16-value groups each have a scale of their own
    constexpr bool kHalves = T != TensorType::Q4_K && T != TensorType::Q5_K;
    // A tile is two weight rows by four activation rows, which gives eight accumulators in k_tile.
    // Q4_K and Q5_K unpack one scale into both 16-value groups, which lets them take all four
    // steps under one scale.
    constexpr size_t kRows = 2, kActs = 4;
    const size_t blocks = n / kQKK;
    // tile_plan is given one tiled row's bytes, the panel budget, the activation stride and
    // budget, 4 and kMaxRows; the plan it returns drives tile_panels.
    const TilePlan plan =
        tile_plan(blocks * sizeof(TiledK), kPanelBytes, stride, kActivationBytes, 4, kMaxRows);
    thread_local simd::FileVector<TiledK> panel;
    tile_panels<kRows, kActs, TiledK, TileBlockQ8_K>(
        plan, blocks, rows, row_stride, row_count, act, stride, count, out, out_stride, panel,
        [&](const void* row, TiledK* tiles) {
            // Each weight row is unpacked block by block into one local UnpackedK, then transposed
            // into its tiled block.
            UnpackedK unpacked;
            for (size_t i = 0; i < blocks; ++i) {
                unpack(static_cast<const Block*>(row) + i, unpacked);
                to_tiled(unpacked, tiles[i]);
            }
        },
        [&](const TiledK* const u[kRows], const TileBlockQ8_K* const y[kActs], size_t group,
            size_t acts,
            float* o) { k_tile<kRows, kActs, kHalves>(u, y, blocks, group, acts, o, out_stride); });
}

}  // namespace

// Returns the whole-row unpacker for the five k-quant types and nullptr for any other type.
UnpackKRow avx2_unpack_k(TensorType type) {
    switch (type) {
        case TensorType::Q2_K:
            return unpack_row<BlockQ2_K, unpack_q2_k>;
        case TensorType::Q3_K:
            return unpack_row<BlockQ3_K, unpack_q3_k>;
        case TensorType::Q4_K:
            return unpack_row<BlockQ4_K, unpack_q4_k>;
        case TensorType::Q5_K:
            return unpack_row<BlockQ5_K, unpack_q5_k>;
        case TensorType::Q6_K:
            return unpack_row<BlockQ6_K, unpack_q6_k>;
        default:
            return nullptr;
    }
}

// Only the k-quant types have the tiled many-row kernel; any other type gets nullptr.
DotTileKernel avx2_tile_kernel(TensorType type) {
    switch (type) {
        case TensorType::Q2_K:
            return dot_k_tile<TensorType::Q2_K, BlockQ2_K, unpack_q2_k>;
        case TensorType::Q3_K:
            return dot_k_tile<TensorType::Q3_K, BlockQ3_K, unpack_q3_k>;
        case TensorType::Q4_K:
            return dot_k_tile<TensorType::Q4_K, BlockQ4_K, unpack_q4_k>;
        case TensorType::Q5_K:
            return dot_k_tile<TensorType::Q5_K, BlockQ5_K, unpack_q5_k>;
        case TensorType::Q6_K:
            return dot_k_tile<TensorType::Q6_K, BlockQ6_K, unpack_q6_k>;
        default:
            return nullptr;
    }
}

// The 32-element types run their per-block row kernels in groups of four activation rows. The
// k-quant types unpack the weight row once first. F32, F16 and any unlisted type get nullptr.
DotRowsKernel avx2_rows_kernel(TensorType type) {
    switch (type) {
        case TensorType::Q4_0:
            return in_fours<ScaledRows<BlockQ4_0>>;
        case TensorType::Q4_1:
            return in_fours<OffsetRows<BlockQ4_1>>;
        case TensorType::Q5_0:
            return in_fours<ScaledRows<BlockQ5_0>>;
        case TensorType::Q5_1:
            return in_fours<OffsetRows<BlockQ5_1>>;
        case TensorType::Q8_0:
            return in_fours<ScaledRows<BlockQ8_0>>;
        case TensorType::Q2_K:
            return dot_k_multi<BlockQ2_K, unpack_q2_k>;
        case TensorType::Q3_K:
            return dot_k_multi<BlockQ3_K, unpack_q3_k>;
        case TensorType::Q4_K:
            return dot_k_multi<BlockQ4_K, unpack_q4_k>;
        case TensorType::Q5_K:
            return dot_k_multi<BlockQ5_K, unpack_q5_k>;
        case TensorType::Q6_K:
            return dot_k_multi<BlockQ6_K, unpack_q6_k>;
        default:
            return nullptr;
    }
}

// Q4_K and Q6_K have direct kernels that prefetch as they stream. Q2_K, Q3_K and Q5_K go through a
// one-row unpack into the thread's buffer, and unlisted types get nullptr.
DotKernel avx2_kernel(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return dot_f32;
        case TensorType::F16:
            return dot_f16;
        case TensorType::Q4_0:
            return dot_scaled<BlockQ4_0, q4_0_values>;
        case TensorType::Q4_1:
            return dot_offset<BlockQ4_1, q4_1_values>;
        case TensorType::Q5_0:
            return dot_scaled<BlockQ5_0, q5_0_values>;
        case TensorType::Q5_1:
            return dot_offset<BlockQ5_1, q5_1_values>;
        case TensorType::Q8_0:
            return dot_scaled<BlockQ8_0, q8_0_values>;
        case TensorType::Q2_K:
            return dot_k_one<BlockQ2_K, unpack_q2_k>;
        case TensorType::Q3_K:
            return dot_k_one<BlockQ3_K, unpack_q3_k>;
        case TensorType::Q4_K:
            return dot_q4_k;
        case TensorType::Q5_K:
            return dot_k_one<BlockQ5_K, unpack_q5_k>;
        case TensorType::Q6_K:
            return dot_q6_k;
        default:
            return nullptr;
    }
}

}  // namespace ml::gguf::detail
