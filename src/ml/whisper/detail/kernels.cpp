/*
 * Picks, for each row kernel, the fastest variant the running CPU supports, going by the level
 * simd::detected_level reports. The order is AVX-512 where such a variant exists, then AVX2, then
 * the portable loops written here. dequantize, dot_f32, axpy_f32, weighted_sum_f16 and to_f16 have
 * no AVX-512 variant and stop at AVX2. The batched key and weighted-sum entry points fall back to
 * looping over their single-row forms, which then choose their own level.
 */
#include "ml/whisper/detail/kernels.h"

#include <algorithm>
#include <span>
#include <vector>

#include "ml/simd/dispatch.h"

namespace ml::whisper::detail {

bool cpu_has_avx2() {
    return simd::detected_level() >= simd::Level::Avx2;
}

bool cpu_has_avx512() {
    return simd::detected_level() >= simd::Level::Avx512;
}

// Both report the detected level directly, so each is true exactly when the dispatchers below take
// the matching vector branch.
bool using_avx2() {
    return cpu_has_avx2();
}

bool using_avx512() {
    return cpu_has_avx512();
}

float dot_row_scalar(TensorType type, const std::byte* row, const float* x, int64_t n) {
    float buffer[256];
    float sum = 0.0f;
    // Blocks of 256 values keep the stack buffer small; 256 is a multiple of every block size.
    for (int64_t i = 0; i < n; i += 256) {
        const int64_t m = std::min<int64_t>(256, n - i);
        // row_bytes(type, i) turns the value index i into a byte offset, so each chunk must start
        // on a block boundary. Example: n = 600 reads chunks of 256, 256 and 88 values starting at
        // values 0, 256 and 512, all added into one running sum in value order.
        ml::whisper::dequantize_row(type, row + row_bytes(type, i), std::span<float>(buffer, m));
        for (int64_t j = 0; j < m; ++j) sum += buffer[j] * x[i + j];
    }
    return sum;
}

float dot_row(TensorType type, const std::byte* row, const float* x, int64_t n) {
    if (cpu_has_avx512()) return dot_row_avx512(type, row, x, n);
    return cpu_has_avx2() ? dot_row_avx2(type, row, x, n) : dot_row_scalar(type, row, x, n);
}

void dot_rows_scalar(TensorType type, const std::byte* row, const float* x, int64_t stride,
                     int64_t count, int64_t n, float* out) {
    float buffer[256];
    // out is cleared first because each chunk's per-row partial sum is added into it; with n = 0
    // every out[r] stays 0.
    std::fill(out, out + count, 0.0f);
    for (int64_t i = 0; i < n; i += 256) {
        const int64_t m = std::min<int64_t>(256, n - i);
        // A chunk is converted once and then read by all count activation rows.
        ml::whisper::dequantize_row(type, row + row_bytes(type, i), std::span<float>(buffer, m));
        for (int64_t r = 0; r < count; ++r) {
            const float* xr = x + r * stride + i;
            float sum = 0.0f;
            for (int64_t j = 0; j < m; ++j) sum += buffer[j] * xr[j];
            out[r] += sum;
        }
    }
}

void dot_rows(TensorType type, const std::byte* row, const float* x, int64_t stride, int64_t count,
              int64_t n, float* out) {
    if (cpu_has_avx512()) return dot_rows_avx512(type, row, x, stride, count, n, out);
    if (cpu_has_avx2()) return dot_rows_avx2(type, row, x, stride, count, n, out);
    dot_rows_scalar(type, row, x, stride, count, n, out);
}

void dot_each_row(TensorType type, const std::byte* w, int64_t stride, int64_t rows, const float* x,
                  int64_t n, float* y) {
    if (cpu_has_avx512()) return dot_each_row_avx512(type, w, stride, rows, x, n, y);
    if (cpu_has_avx2()) return dot_each_row_avx2(type, w, stride, rows, x, n, y);
    for (int64_t o = 0; o < rows; ++o) y[o] = dot_row_scalar(type, w + o * stride, x, n);
}

void dot_keys_f16(const uint16_t* k, const float* q, int64_t n, int64_t d, float* scores) {
    if (cpu_has_avx512()) return dot_keys_f16_avx512(k, q, n, d, scores);
    if (cpu_has_avx2()) return dot_keys_f16_avx2(k, q, n, d, scores);
    // Key j begins j·d f16 values into k; it is passed as bytes because dot_row_scalar takes rows
    // in their stored form.
    for (int64_t j = 0; j < n; ++j)
        scores[j] =
            dot_row_scalar(TensorType::F16, reinterpret_cast<const std::byte*>(k + j * d), q, d);
}

void dot_keys_f16_rows(const uint16_t* k, const float* q, int64_t q_stride, int64_t count,
                       int64_t n, int64_t d, float* scores, int64_t scores_stride) {
    if (cpu_has_avx512())
        return dot_keys_f16_rows_avx512(k, q, q_stride, count, n, d, scores, scores_stride);
    // There is no batched AVX2 key kernel: each query row goes through dot_keys_f16, which still
    // picks AVX2 when the CPU has it.
    for (int64_t r = 0; r < count; ++r)
        dot_keys_f16(k, q + r * q_stride, n, d, scores + r * scores_stride);
}

void weighted_sum_f16_rows(const float* w, int64_t w_stride, int64_t count, const uint16_t* v,
                           int64_t n, int64_t stride, int64_t d, float* out, int64_t out_stride) {
    if (cpu_has_avx512())
        return weighted_sum_f16_rows_avx512(w, w_stride, count, v, n, stride, d, out, out_stride);
    // As above, each weight row goes through weighted_sum_f16 and its own level check.
    for (int64_t r = 0; r < count; ++r)
        weighted_sum_f16(w + r * w_stride, v, n, stride, d, out + r * out_stride);
}

void dequantize(TensorType type, const std::byte* row, float* out, int64_t n) {
    // An AVX-512 CPU also passes this check, since the level comparison is >=, so it takes the
    // AVX2 conversion.
    if (cpu_has_avx2()) return dequantize_avx2(type, row, out, n);
    ml::whisper::dequantize_row(type, row, std::span<float>(out, n));
}

float dot_f32(const float* a, const float* b, int64_t n) {
    if (cpu_has_avx2()) return dot_f32_avx2(a, b, n);
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void axpy_f32(float a, const float* x, float* y, int64_t n) {
    if (cpu_has_avx2()) return axpy_f32_avx2(a, x, y, n);
    for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

void weighted_sum_f16_scalar(const float* w, const uint16_t* v, int64_t n, int64_t stride,
                             int64_t d, float* out) {
    // out is zeroed and then accumulated row by row, so each column's sum runs over j in order; n
    // = 0 leaves zeros.
    std::fill(out, out + d, 0.0f);
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < d; ++i) out[i] += w[j] * fp16_to_fp32(v[j * stride + i]);
}

void weighted_sum_f16(const float* w, const uint16_t* v, int64_t n, int64_t stride, int64_t d,
                      float* out) {
    if (cpu_has_avx2()) return weighted_sum_f16_avx2(w, v, n, stride, d, out);
    weighted_sum_f16_scalar(w, v, n, stride, d, out);
}

void to_f16(const float* x, uint16_t* out, int64_t n) {
    if (cpu_has_avx2()) return to_f16_avx2(x, out, n);
    for (int64_t i = 0; i < n; ++i) out[i] = fp32_to_fp16(x[i]);
}

}  // namespace ml::whisper::detail
