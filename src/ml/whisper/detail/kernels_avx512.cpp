// AVX-512 kernels, compiled for AVX-512F/BW/VL and called only after a CPU check. The f32 and f16
// sums are the AVX2 kernels' to the bit (their two 8-lane accumulators are one 16-lane register
// here); the quantised types sum a block as two 16-value halves.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "ml/whisper/detail/kernels.h"
#include "ml/whisper/detail/kernels_x86.h"

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c")))

namespace ml::whisper::detail {
namespace {

AVX512_TARGET inline __m256 upper_half(__m512 v) {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

AVX512_TARGET inline __m512 with_lower_half(__m512 v, __m256 lo) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(v), _mm256_castps_pd(lo), 0));
}

// The AVX2 kernels' horizontal sum of their two accumulators, in the same order.
AVX512_TARGET inline float hsum_halves(__m512 v) {
    return hsum(_mm256_add_ps(_mm512_castps512_ps256(v), upper_half(v)));
}

AVX512_TARGET inline __m512 load_f16(const std::byte* p) {
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// One quantised block as two vectors of 16 integers as floats (values 0-15, 16-31), with scale d
// and offset m: value = d·q + m.
struct Block {
    __m512 q0, q1;
    float d, m;
};

AVX512_TARGET inline __m512 ints(__m128i bytes, bool is_signed) {
    return _mm512_cvtepi32_ps(is_signed ? _mm512_cvtepi8_epi32(bytes)
                                        : _mm512_cvtepu8_epi32(bytes));
}

template <TensorType T>
AVX512_TARGET inline Block block_of(const std::byte* b) {
    Block out{};
    out.d = half(b);
    if constexpr (T == TensorType::Q8_0) {
        out.q0 = ints(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2)), true);
        out.q1 = ints(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 18)), true);
        return out;
    }
    constexpr bool kOffset = T == TensorType::Q4_1 || T == TensorType::Q5_1;
    constexpr bool kFifth = T == TensorType::Q5_0 || T == TensorType::Q5_1;
    if constexpr (kOffset) out.m = half(b + 2);
    const std::byte* qh = b + (kOffset ? 4 : 2);
    const std::byte* qs = qh + (kFifth ? 4 : 0);
    // low nibbles are values 0-15, high nibbles 16-31
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
    const __m128i mask = _mm_set1_epi8(0x0f);
    __m128i lo = _mm_and_si128(packed, mask);
    __m128i hi = _mm_and_si128(_mm_srli_epi16(packed, 4), mask);
    if constexpr (kFifth) {
        uint32_t bits;
        std::memcpy(&bits, qh, 4);
        const __m128i sixteen = _mm_set1_epi8(0x10);
        lo = _mm_mask_add_epi8(lo, static_cast<__mmask16>(bits), lo, sixteen);
        hi = _mm_mask_add_epi8(hi, static_cast<__mmask16>(bits >> 16), hi, sixteen);
    }
    if constexpr (!kOffset) {
        const __m128i zero_point = _mm_set1_epi8(kFifth ? 16 : 8);
        lo = _mm_sub_epi8(lo, zero_point);
        hi = _mm_sub_epi8(hi, zero_point);
    }
    out.q0 = ints(lo, !kOffset);
    out.q1 = ints(hi, !kOffset);
    return out;
}

// out[r] = row · x[r·stride ..] for R activation rows of n values, the weight values read once.
template <int R>
AVX512_TARGET void rows_f32(const float* row, const float* x, int64_t stride, int64_t n,
                            float* out) {
    __m512 acc[R];
#pragma GCC unroll 8
    for (auto& a : acc) a = _mm512_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 w = _mm512_loadu_ps(row + i);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            acc[r] = _mm512_fmadd_ps(w, _mm512_loadu_ps(x + r * stride + i), acc[r]);
    }
    // one more 8-value step into the first accumulator half, as the AVX2 kernel does
    const bool eight = i + 8 <= n;
    const __m256 w8 = eight ? _mm256_loadu_ps(row + i) : _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        __m512 a = acc[r];
        if (eight)
            a = with_lower_half(a, _mm256_fmadd_ps(w8, _mm256_loadu_ps(x + r * stride + i),
                                                   _mm512_castps512_ps256(a)));
        float sum = hsum_halves(a);
        for (int64_t j = i + (eight ? 8 : 0); j < n; ++j) sum += row[j] * x[r * stride + j];
        out[r] = sum;
    }
}

template <int R>
AVX512_TARGET void rows_f16(const std::byte* row, const float* x, int64_t stride, int64_t n,
                            float* out) {
    __m512 acc[R];
#pragma GCC unroll 8
    for (auto& a : acc) a = _mm512_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 w = load_f16(row + 2 * i);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            acc[r] = _mm512_fmadd_ps(w, _mm512_loadu_ps(x + r * stride + i), acc[r]);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        float sum = hsum_halves(acc[r]);
        for (int64_t j = i; j < n; ++j) sum += half(row + 2 * j) * x[r * stride + j];
        out[r] = sum;
    }
}

template <TensorType T, int R>
AVX512_TARGET void rows_blocks(const std::byte* row, const float* x, int64_t stride, int64_t n,
                               float* out) {
    constexpr bool kOffset = T == TensorType::Q4_1 || T == TensorType::Q5_1;
    const int64_t bytes = block_bytes(T);
    __m512 acc[R], offset[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r] = offset[r] = _mm512_setzero_ps();
    for (int64_t b = 0; b < n / 32; ++b) {
        const Block q = block_of<T>(row + b * bytes);
        const __m512 d = _mm512_set1_ps(q.d);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const float* xb = x + r * stride + b * 32;
            const __m512 x0 = _mm512_loadu_ps(xb), x1 = _mm512_loadu_ps(xb + 16);
            acc[r] = _mm512_fmadd_ps(d, _mm512_fmadd_ps(q.q1, x1, _mm512_mul_ps(q.q0, x0)), acc[r]);
            if constexpr (kOffset)
                offset[r] = _mm512_fmadd_ps(_mm512_set1_ps(q.m), _mm512_add_ps(x0, x1), offset[r]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r)
        out[r] = _mm512_reduce_add_ps(acc[r]) + (kOffset ? _mm512_reduce_add_ps(offset[r]) : 0.0f);
}

template <int R>
AVX512_TARGET void rows_fixed(TensorType type, const std::byte* row, const float* x, int64_t stride,
                              int64_t n, float* out) {
    switch (type) {
        case TensorType::F32:
            return rows_f32<R>(reinterpret_cast<const float*>(row), x, stride, n, out);
        case TensorType::F16:
            return rows_f16<R>(row, x, stride, n, out);
        case TensorType::Q4_0:
            return rows_blocks<TensorType::Q4_0, R>(row, x, stride, n, out);
        case TensorType::Q4_1:
            return rows_blocks<TensorType::Q4_1, R>(row, x, stride, n, out);
        case TensorType::Q5_0:
            return rows_blocks<TensorType::Q5_0, R>(row, x, stride, n, out);
        case TensorType::Q5_1:
            return rows_blocks<TensorType::Q5_1, R>(row, x, stride, n, out);
        case TensorType::Q8_0:
            return rows_blocks<TensorType::Q8_0, R>(row, x, stride, n, out);
        default:
            for (int r = 0; r < R; ++r) out[r] = dot_row_scalar(type, row, x + r * stride, n);
            return;
    }
}

// Activation rows taken in one pass (a beam of five).
constexpr int kRows = 8;

template <int R>
AVX512_TARGET void keys_rows(const uint16_t* k, const float* q, int64_t q_stride, int64_t n,
                             int64_t d, float* scores, int64_t scores_stride) {
    for (int64_t j = 0; j < n; ++j) {
        float out[R];
        rows_f16<R>(reinterpret_cast<const std::byte*>(k + j * d), q, q_stride, d, out);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) scores[r * scores_stride + j] = out[r];
    }
}

// Weight rows summed over the value rows at once: each column's sum runs over the rows in order
// with one multiply-add a row, as the AVX2 kernel's 64-column blocks sum it.
template <int R>
AVX512_TARGET void weighted_rows(const float* w, int64_t w_stride, const uint16_t* v, int64_t n,
                                 int64_t stride, int64_t d, float* out, int64_t out_stride) {
    int64_t i0 = 0;
    for (; i0 + 64 <= d; i0 += 64) {
        __m512 acc[R][4];
#pragma GCC unroll 32
        for (int i = 0; i < R * 4; ++i) acc[i / 4][i % 4] = _mm512_setzero_ps();
        for (int64_t j = 0; j < n; ++j) {
            const std::byte* row = reinterpret_cast<const std::byte*>(v + j * stride + i0);
            __m512 vj[4];
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) vj[c] = load_f16(row + 32 * c);
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                const __m512 wr = _mm512_set1_ps(w[r * w_stride + j]);
#pragma GCC unroll 4
                for (int c = 0; c < 4; ++c) acc[r][c] = _mm512_fmadd_ps(wr, vj[c], acc[r][c]);
            }
        }
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c)
                _mm512_storeu_ps(out + r * out_stride + i0 + 16 * c, acc[r][c]);
    }
    if (i0 < d)
        for (int r = 0; r < R; ++r)
            weighted_sum_f16_avx2(w + r * w_stride, v + i0, n, stride, d - i0,
                                  out + r * out_stride + i0);
}

// Rows of the weighted sums taken in one pass (their sums fit the registers).
constexpr int kWeightedRows = 6;

// fn.template operator()<R>() for R = count (1 ≤ count ≤ kMax).
template <int kMax, class Fn>
AVX512_TARGET inline void with_rows(int64_t count, const Fn& fn) {
    [&]<int... R>(std::integer_sequence<int, R...>) {
        ((count == R + 1 ? fn.template operator()<R + 1>() : void()), ...);
    }
    (std::make_integer_sequence<int, kMax>());
}

}  // namespace

AVX512_TARGET float dot_row_avx512(TensorType type, const std::byte* row, const float* x,
                                   int64_t n) {
    float out;
    rows_fixed<1>(type, row, x, 0, n, &out);
    return out;
}

AVX512_TARGET void dot_rows_avx512(TensorType type, const std::byte* row, const float* x,
                                   int64_t stride, int64_t count, int64_t n, float* out) {
    for (int64_t r0 = 0; r0 < count; r0 += kRows)
        with_rows<kRows>(std::min<int64_t>(kRows, count - r0), [&]<int R>() {
            rows_fixed<R>(type, row, x + r0 * stride, stride, n, out + r0);
        });
}

AVX512_TARGET void dot_each_row_avx512(TensorType type, const std::byte* w, int64_t stride,
                                       int64_t rows, const float* x, int64_t n, float* y) {
    // A row's lines are requested a few rows ahead of its sum, as the AVX2 kernel does.
    constexpr int64_t kAhead = 4;
    for (int64_t o = 0; o < rows; ++o) {
        const std::byte* ahead = w + (o + kAhead) * stride;
        for (int64_t b = 0; b < stride; b += 64)
            _mm_prefetch(reinterpret_cast<const char*>(ahead + b), _MM_HINT_T0);
        rows_fixed<1>(type, w + o * stride, x, 0, n, y + o);
    }
}

AVX512_TARGET void dot_keys_f16_avx512(const uint16_t* k, const float* q, int64_t n, int64_t d,
                                       float* scores) {
    keys_rows<1>(k, q, 0, n, d, scores, 0);
}

AVX512_TARGET void dot_keys_f16_rows_avx512(const uint16_t* k, const float* q, int64_t q_stride,
                                            int64_t count, int64_t n, int64_t d, float* scores,
                                            int64_t scores_stride) {
    for (int64_t r0 = 0; r0 < count; r0 += kRows)
        with_rows<kRows>(std::min<int64_t>(kRows, count - r0), [&]<int R>() {
            keys_rows<R>(k, q + r0 * q_stride, q_stride, n, d, scores + r0 * scores_stride,
                         scores_stride);
        });
}

AVX512_TARGET void weighted_sum_f16_rows_avx512(const float* w, int64_t w_stride, int64_t count,
                                                const uint16_t* v, int64_t n, int64_t stride,
                                                int64_t d, float* out, int64_t out_stride) {
    for (int64_t r0 = 0; r0 < count; r0 += kWeightedRows)
        with_rows<kWeightedRows>(std::min<int64_t>(kWeightedRows, count - r0), [&]<int R>() {
            weighted_rows<R>(w + r0 * w_stride, w_stride, v, n, stride, d, out + r0 * out_stride,
                             out_stride);
        });
}

}  // namespace ml::whisper::detail
