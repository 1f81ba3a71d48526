// Vector kernels, compiled for AVX2/FMA/F16C and called only after a CPU check.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "ml/whisper/detail/kernels.h"
#include "ml/whisper/detail/kernels_x86.h"

// A function with this attribute is compiled for AVX2, FMA and F16C whatever the file's flags, so
// it may only run after the CPU checks in kernels.cpp; the inline helpers carry it too so they can
// use the same intrinsics.
#define AVX2_TARGET __attribute__((target("avx2,fma,f16c")))

namespace ml::whisper::detail {
namespace {

// 32 unsigned 4-bit values of a block: low nibbles are values 0..15, high nibbles 16..31.
AVX2_TARGET inline __m256i nibbles(const std::byte* qs) {
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
    const __m128i mask = _mm_set1_epi8(0x0f);
    const __m128i lo = _mm_and_si128(packed, mask);
    // The 16-bit shift pulls the next byte's low bits into each byte's top nibble; the 0x0f mask
    // removes them, leaving values in 0..15.
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(packed, 4), mask);
    return _mm256_set_m128i(hi, lo);
}

// Byte j is 0x10 when bit j of qh is set.
AVX2_TARGET inline __m256i fifth_bits(const std::byte* p) {
    uint32_t qh;
    // memcpy reads the four qh bytes with no alignment or aliasing assumption.
    std::memcpy(&qh, p, 4);
    const __m256i shuffle = _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202,
                                              0x0101010101010101, 0x0000000000000000);
    // Within each 128-bit lane the shuffle copies qh byte 0 into bytes 0..7 and byte 1 into 8..15,
    // and in the upper lane bytes 2 and 3 likewise, so byte j holds the qh byte that contains bit
    // j.
    __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(qh)), shuffle);
    const __m256i bit = _mm256_set1_epi64x(0x8040201008040201);
    // The constant gives byte j the mask 1 << (j mod 8), and equality turns a set bit into 0xff
    // and a clear one into 0. Example: with bit 9 set, byte 9 is qh byte 1 AND 0x02, which becomes
    // all ones and then 0x10.
    bytes = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
    return _mm256_and_si256(bytes, _mm256_set1_epi8(0x10));
}

// Expands 32 signed bytes into four vectors of 8 floats.
AVX2_TARGET inline void widen(__m256i q, __m256 out[4]) {
    const __m128i lo = _mm256_castsi256_si128(q);
    const __m128i hi = _mm256_extracti128_si256(q, 1);
    // Sign extension keeps Q8_0's negative bytes and the offset-subtracted values; the four
    // vectors hold values 0..7, 8..15, 16..23 and 24..31, the same order the nibbles are laid out
    // in.
    out[0] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo));
    out[1] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8)));
    out[2] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi));
    out[3] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8)));
}

// One quantised block as 32 integers q (signed), with scale d and offset m: value = d·q + m.
AVX2_TARGET inline void block_ints(TensorType type, const std::byte* b, __m256 q[4], float& d,
                                   float& m) {
    // The scale comes from the block's first two bytes for every type; m stays 0 for the types
    // without an offset, which lets callers skip the offset term.
    d = half(b);
    m = 0.0f;
    __m256i bytes;
    switch (type) {
        case TensorType::Q8_0:
            bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2));
            break;
        case TensorType::Q4_0:
            // Unsigned nibbles minus 8 give −8..7.
            bytes = _mm256_sub_epi8(nibbles(b + 2), _mm256_set1_epi8(8));
            break;
        case TensorType::Q4_1:
            m = half(b + 2);
            bytes = nibbles(b + 4);
            break;
        case TensorType::Q5_0:
            // The fifth bit adds 16 to a nibble, giving 0..31, and subtracting 16 centres it at
            // −16..15; Q5_1 keeps 0..31 and adds m instead.
            bytes = _mm256_sub_epi8(_mm256_or_si256(nibbles(b + 6), fifth_bits(b + 2)),
                                    _mm256_set1_epi8(16));
            break;
        case TensorType::Q5_1:
            m = half(b + 2);
            bytes = _mm256_or_si256(nibbles(b + 8), fifth_bits(b + 4));
            break;
        default:
            // Any other type yields 32 zero integers, so its blocks add nothing to a sum.
            bytes = _mm256_setzero_si256();
            break;
    }
    widen(bytes, q);
}

AVX2_TARGET inline float dot_f16(const std::byte* row, const float* x, int64_t n) {
    // Two accumulators cover 16 values per step, then the remaining values are added one at a time
    // after the reduction; row + 2·i is the byte address of f16 value i. Example: n = 20 runs one
    // vector step and four scalar ones.
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 w0 =
            _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
        const __m256 w1 =
            _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i + 16)));
        acc0 = _mm256_fmadd_ps(w0, _mm256_loadu_ps(x + i), acc0);
        acc1 = _mm256_fmadd_ps(w1, _mm256_loadu_ps(x + i + 8), acc1);
    }
    float sum = hsum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i) sum += half(row + 2 * i) * x[i];
    return sum;
}

}  // namespace

AVX2_TARGET float dot_f32_avx2(const float* a, const float* b, int64_t n) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    int64_t i = 0;
    // Example: n = 25 takes one 16-value step, one 8-value step on acc0 and one scalar step.
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    for (; i + 8 <= n; i += 8)
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    float sum = hsum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

AVX2_TARGET void axpy_f32_avx2(float a, const float* x, float* y, int64_t n) {
    const __m256 va = _mm256_set1_ps(a);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i,
                         _mm256_fmadd_ps(va, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i) y[i] += a * x[i];
}

AVX2_TARGET float dot_row_avx2(TensorType type, const std::byte* row, const float* x, int64_t n) {
    // F32 and F16 rows return here; past this point the row is read as 32-value blocks of
    // block_bytes(type) bytes each.
    if (type == TensorType::F32) return dot_f32_avx2(reinterpret_cast<const float*>(row), x, n);
    if (type == TensorType::F16) return dot_f16(row, x, n);
    const int64_t bytes = block_bytes(type);
    __m256 acc = _mm256_setzero_ps();
    __m256 sum_x = _mm256_setzero_ps();  // for the offset m of the q4_1/q5_1 types
    float offset_sum = 0.0f;
    // Only n/32 whole blocks are read, so n is taken as a multiple of 32.
    for (int64_t b = 0; b < n / 32; ++b) {
        __m256 q[4];
        float d, m;
        block_ints(type, row + b * bytes, q, d, m);
        const float* xb = x + b * 32;
        const __m256 x0 = _mm256_loadu_ps(xb), x1 = _mm256_loadu_ps(xb + 8);
        const __m256 x2 = _mm256_loadu_ps(xb + 16), x3 = _mm256_loadu_ps(xb + 24);
        __m256 block = _mm256_mul_ps(q[0], x0);
        block = _mm256_fmadd_ps(q[1], x1, block);
        block = _mm256_fmadd_ps(q[2], x2, block);
        block = _mm256_fmadd_ps(q[3], x3, block);
        // Each value is d·q + m, so a block's dot is d·Σq·x + m·Σx, with the integer products
        // summed before one scaling. Example: d = 0.5, Σq·x = 10, m = 1 and Σx = 3 add 5 to acc
        // and 3 to offset_sum.
        acc = _mm256_fmadd_ps(_mm256_set1_ps(d), block, acc);
        // The offset term is skipped whenever m is zero, which covers every type without an
        // offset.
        if (m != 0.0f) {
            sum_x = _mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3));
            offset_sum += m * hsum(sum_x);
        }
    }
    return hsum(acc) + offset_sum;
}

AVX2_TARGET void dot_each_row_avx2(TensorType type, const std::byte* w, int64_t stride,
                                   int64_t rows, const float* x, int64_t n, float* y) {
    // A row's lines are requested a few rows ahead of its sum: one thread's reads then keep
    // more of the memory's bandwidth busy than the hardware prefetcher alone does.
    constexpr int64_t kAhead = 4;
    for (int64_t o = 0; o < rows; ++o) {
        // The last kAhead rows request lines past the final row; these are only hints, and no sum
        // reads their data.
        const std::byte* ahead = w + (o + kAhead) * stride;
        for (int64_t b = 0; b < stride; b += 64)
            _mm_prefetch(reinterpret_cast<const char*>(ahead + b), _MM_HINT_T0);
        // F16 rows go straight to dot_f16, the same routine dot_row_avx2 reaches, so the result is
        // identical.
        y[o] = type == TensorType::F16 ? dot_f16(w + o * stride, x, n)
                                       : dot_row_avx2(type, w + o * stride, x, n);
    }
}

AVX2_TARGET void dot_keys_f16_avx2(const uint16_t* k, const float* q, int64_t n, int64_t d,
                                   float* scores) {
    for (int64_t j = 0; j < n; ++j)
        scores[j] = dot_f16(reinterpret_cast<const std::byte*>(k + j * d), q, d);
}

namespace {

// Up to kRows activation rows at a time (a beam of five in one pass): one accumulator each, the
// weight vector shared.
constexpr int kRows = 8;

template <int R>
AVX2_TARGET void dot_rows_f16(const std::byte* row, const float* x, int64_t stride, int64_t n,
                              float* out) {
    // One conversion of eight weights feeds all R rows; each row keeps its own accumulator and
    // steps 8 values at a time, unlike dot_f16's 16, before its scalar tail.
    __m256 acc[R];
#pragma GCC unroll 8
    for (auto& a : acc) a = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 w =
            _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i)));
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            acc[r] = _mm256_fmadd_ps(w, _mm256_loadu_ps(x + r * stride + i), acc[r]);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        float sum = hsum(acc[r]);
        for (int64_t j = i; j < n; ++j) sum += half(row + 2 * j) * x[r * stride + j];
        out[r] = sum;
    }
}

template <int R>
AVX2_TARGET void dot_rows_f32(const float* row, const float* x, int64_t stride, int64_t n,
                              float* out) {
    __m256 acc[R];
#pragma GCC unroll 8
    for (auto& a : acc) a = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Each 8-float weight load is reused by all R rows.
        const __m256 w = _mm256_loadu_ps(row + i);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            acc[r] = _mm256_fmadd_ps(w, _mm256_loadu_ps(x + r * stride + i), acc[r]);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        float sum = hsum(acc[r]);
        for (int64_t j = i; j < n; ++j) sum += row[j] * x[r * stride + j];
        out[r] = sum;
    }
}

template <int R>
AVX2_TARGET void dot_rows_blocks(TensorType type, const std::byte* row, const float* x,
                                 int64_t stride, int64_t n, float* out) {
    const int64_t bytes = block_bytes(type);
    __m256 acc[R];
    // Offsets are kept per row because Σx differs for each activation row, while d, m and q are
    // shared.
    float offset_sum[R] = {};
#pragma GCC unroll 8
    for (auto& a : acc) a = _mm256_setzero_ps();
    for (int64_t b = 0; b < n / 32; ++b) {
        __m256 q[4];
        float d, m;
        // The block is decoded once and its integers are reused for every row.
        block_ints(type, row + b * bytes, q, d, m);
        const __m256 vd = _mm256_set1_ps(d);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const float* xb = x + r * stride + b * 32;
            const __m256 x0 = _mm256_loadu_ps(xb), x1 = _mm256_loadu_ps(xb + 8);
            const __m256 x2 = _mm256_loadu_ps(xb + 16), x3 = _mm256_loadu_ps(xb + 24);
            __m256 block = _mm256_mul_ps(q[0], x0);
            block = _mm256_fmadd_ps(q[1], x1, block);
            block = _mm256_fmadd_ps(q[2], x2, block);
            block = _mm256_fmadd_ps(q[3], x3, block);
            acc[r] = _mm256_fmadd_ps(vd, block, acc[r]);
            if (m != 0.0f)
                offset_sum[r] +=
                    m * hsum(_mm256_add_ps(_mm256_add_ps(x0, x1), _mm256_add_ps(x2, x3)));
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]) + offset_sum[r];
}

template <int R>
AVX2_TARGET void dot_rows_fixed(TensorType type, const std::byte* row, const float* x,
                                int64_t stride, int64_t n, float* out) {
    // The stored type picks the loop at run time, while R is fixed at compile time so the unrolled
    // per-row loops have a known length.
    if (type == TensorType::F16) return dot_rows_f16<R>(row, x, stride, n, out);
    if (type == TensorType::F32)
        return dot_rows_f32<R>(reinterpret_cast<const float*>(row), x, stride, n, out);
    dot_rows_blocks<R>(type, row, x, stride, n, out);
}

}  // namespace

// Exactly one term of the fold matches when count lies between 1 and the sequence length; any
// other count writes nothing.
template <int... R>
AVX2_TARGET void dot_rows_upto(std::integer_sequence<int, R...>, int64_t count, TensorType type,
                               const std::byte* row, const float* x, int64_t stride, int64_t n,
                               float* out) {
    // the instance for count + 1 rows (R from 0)
    ((count == R + 1 ? dot_rows_fixed<R + 1>(type, row, x, stride, n, out) : void()), ...);
}

AVX2_TARGET void dot_rows_avx2(TensorType type, const std::byte* row, const float* x,
                               int64_t stride, int64_t count, int64_t n, float* out) {
    int64_t r = 0;
    // Full groups of kRows run first, then one instance handles the 1..7 rows left over. Example:
    // count = 13 runs rows 0..7 with dot_rows_fixed<8> and rows 8..12 with dot_rows_fixed<5>.
    for (; r + kRows <= count; r += kRows)
        dot_rows_fixed<kRows>(type, row, x + r * stride, stride, n, out + r);
    if (r < count)
        dot_rows_upto(std::make_integer_sequence<int, kRows - 1>(), count - r, type, row,
                      x + r * stride, stride, n, out + r);
}

AVX2_TARGET void dequantize_avx2(TensorType type, const std::byte* row, float* out, int64_t n) {
    if (type == TensorType::F32) {
        std::memcpy(out, row, static_cast<size_t>(n) * 4);
        return;
    }
    if (type == TensorType::F16) {
        int64_t i = 0;
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(
                out + i,
                _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i))));
        for (; i < n; ++i) out[i] = half(row + 2 * i);
        return;
    }
    const int64_t bytes = block_bytes(type);
    // As in dot_row_avx2, only whole 32-value blocks are written; each value is q·d + m in one
    // fused step.
    for (int64_t b = 0; b < n / 32; ++b) {
        __m256 q[4];
        float d, m;
        block_ints(type, row + b * bytes, q, d, m);
        const __m256 vd = _mm256_set1_ps(d), vm = _mm256_set1_ps(m);
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_ps(out + b * 32 + 8 * k, _mm256_fmadd_ps(q[k], vd, vm));
    }
}

AVX2_TARGET inline __m256 load_f16(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

AVX2_TARGET void weighted_sum_f16_avx2(const float* w, const uint16_t* v, int64_t n, int64_t stride,
                                       int64_t d, float* out) {
    int64_t i0 = 0;
    // 64 columns at a time stay in eight registers over all rows.
    for (; i0 + 64 <= d; i0 += 64) {
        __m256 acc[8];
        for (auto& a : acc) a = _mm256_setzero_ps();
        // Each output column sums over j in order with one fused step per row, and out is
        // overwritten, not added to; n = 0 stores zeros.
        for (int64_t j = 0; j < n; ++j) {
            const __m256 wj = _mm256_set1_ps(w[j]);
            const uint16_t* row = v + j * stride + i0;
            for (int k = 0; k < 8; ++k) acc[k] = _mm256_fmadd_ps(wj, load_f16(row + 8 * k), acc[k]);
        }
        for (int k = 0; k < 8; ++k) _mm256_storeu_ps(out + i0 + 8 * k, acc[k]);
    }
    // Example: d = 100 gives one 64-column slab, four 8-column steps for columns 64..95, and
    // scalar sums for 96..99.
    for (; i0 + 8 <= d; i0 += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (int64_t j = 0; j < n; ++j)
            acc = _mm256_fmadd_ps(_mm256_set1_ps(w[j]), load_f16(v + j * stride + i0), acc);
        _mm256_storeu_ps(out + i0, acc);
    }
    for (; i0 < d; ++i0) {
        float sum = 0.0f;
        for (int64_t j = 0; j < n; ++j) sum += w[j] * _cvtsh_ss(v[j * stride + i0]);
        out[i0] = sum;
    }
}

AVX2_TARGET void to_f16_avx2(const float* x, uint16_t* out, int64_t n) {
    int64_t i = 0;
    // The vector part and the tail use the same round-to-nearest mode, so a value rounds the same
    // wherever it falls in x.
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i) out[i] = _cvtss_sh(x[i], _MM_FROUND_TO_NEAREST_INT);
}

}  // namespace ml::whisper::detail
