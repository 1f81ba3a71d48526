#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/whisper/tensor_type.h"

namespace ml::whisper::detail {

// Row kernels over weights in their stored type; AVX2/FMA/F16C when the CPU has them,
// portable code otherwise (chosen once, at first use).

// Σ row[i]·x[i] over n values of a row stored as `type`.
float dot_row(TensorType type, const std::byte* row, const float* x, int64_t n);
// out[r] = Σ row[i]·x[r·stride + i] for r < count: one weight row against several activation
// rows (the beams of a step), each weight value read and converted once.
void dot_rows(TensorType type, const std::byte* row, const float* x, int64_t stride, int64_t count,
              int64_t n, float* out);
// y[o] = row o · x for o < rows: rows of n values `stride` bytes apart, each summed as
// dot_row does (so the result never depends on how the rows are split).
void dot_each_row(TensorType type, const std::byte* w, int64_t stride, int64_t rows, const float* x,
                  int64_t n, float* y);
// scores[j] = k[j] · q for n keys of d f16 values stored one after another, each summed as
// dot_row sums an f16 row.
void dot_keys_f16(const uint16_t* k, const float* q, int64_t n, int64_t d, float* scores);
// scores[r·scores_stride + j] = k[j] · q[r·q_stride ..] for r < count: dot_keys_f16 for several
// queries, each key read once for all of them on the AVX-512 level, every score as dot_keys_f16
// gives it.
void dot_keys_f16_rows(const uint16_t* k, const float* q, int64_t q_stride, int64_t count,
                       int64_t n, int64_t d, float* scores, int64_t scores_stride);
// The same row converted to float into out[0..n).
void dequantize(TensorType type, const std::byte* row, float* out, int64_t n);
float dot_f32(const float* a, const float* b, int64_t n);
// y[i] += a·x[i]
void axpy_f32(float a, const float* x, float* y, int64_t n);
// out[0..d) = Σ_j w[j]·v[j·stride + i] over n rows of f16 values.
void weighted_sum_f16(const float* w, const uint16_t* v, int64_t n, int64_t stride, int64_t d,
                      float* out);
// weighted_sum_f16 for `count` weight rows w[r·w_stride ..] into out[r·out_stride ..], each row
// of v read once for all of them on the AVX-512 level, every value as weighted_sum_f16 gives it.
void weighted_sum_f16_rows(const float* w, int64_t w_stride, int64_t count, const uint16_t* v,
                           int64_t n, int64_t stride, int64_t d, float* out, int64_t out_stride);
// out[i] = x[i] rounded to f16 (to nearest, ties to even).
void to_f16(const float* x, uint16_t* out, int64_t n);

// Whether the vector kernels are in use (for the benchmark's report): the AVX2 ones, and the
// AVX-512 ones of the products and attention scores.
bool using_avx2();
bool using_avx512();

// The portable and vector variants, exposed so tests can compare them directly.
float dot_row_scalar(TensorType type, const std::byte* row, const float* x, int64_t n);
float dot_row_avx2(TensorType type, const std::byte* row, const float* x, int64_t n);
void dot_rows_scalar(TensorType type, const std::byte* row, const float* x, int64_t stride,
                     int64_t count, int64_t n, float* out);
void dot_rows_avx2(TensorType type, const std::byte* row, const float* x, int64_t stride,
                   int64_t count, int64_t n, float* out);
void dot_each_row_avx2(TensorType type, const std::byte* w, int64_t stride, int64_t rows,
                       const float* x, int64_t n, float* y);
void dot_keys_f16_avx2(const uint16_t* k, const float* q, int64_t n, int64_t d, float* scores);
void dequantize_avx2(TensorType type, const std::byte* row, float* out, int64_t n);
float dot_f32_avx2(const float* a, const float* b, int64_t n);
void axpy_f32_avx2(float a, const float* x, float* y, int64_t n);
void weighted_sum_f16_scalar(const float* w, const uint16_t* v, int64_t n, int64_t stride,
                             int64_t d, float* out);
void weighted_sum_f16_avx2(const float* w, const uint16_t* v, int64_t n, int64_t stride, int64_t d,
                           float* out);
void to_f16_avx2(const float* x, uint16_t* out, int64_t n);
bool cpu_has_avx2();
// The AVX-512 products: f32 and f16 rows summed as the AVX2 kernels sum them, to the bit; the
// quantised types by 16-value halves of each block.
float dot_row_avx512(TensorType type, const std::byte* row, const float* x, int64_t n);
void dot_rows_avx512(TensorType type, const std::byte* row, const float* x, int64_t stride,
                     int64_t count, int64_t n, float* out);
void dot_each_row_avx512(TensorType type, const std::byte* w, int64_t stride, int64_t rows,
                         const float* x, int64_t n, float* y);
void dot_keys_f16_avx512(const uint16_t* k, const float* q, int64_t n, int64_t d, float* scores);
void dot_keys_f16_rows_avx512(const uint16_t* k, const float* q, int64_t q_stride, int64_t count,
                              int64_t n, int64_t d, float* scores, int64_t scores_stride);
void weighted_sum_f16_rows_avx512(const float* w, int64_t w_stride, int64_t count,
                                  const uint16_t* v, int64_t n, int64_t stride, int64_t d,
                                  float* out, int64_t out_stride);
bool cpu_has_avx512();
// x[0..n) ← softmax(x): the exponentials sixteen at a time (ml/simd/vector_exp.h), summed in 16
// lanes. Requires: n >= 1.
void softmax_row_avx512(float* x, int64_t n);

}  // namespace ml::whisper::detail
