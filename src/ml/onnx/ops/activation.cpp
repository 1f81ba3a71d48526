/*
 * Float sigmoid, shifted exponential and SiLU kernels. The first two dispatch once to a scalar or
 * AVX-512 implementation, and SiLU is built on sigmoid.
 */
#include "ml/onnx/ops/activation.h"

#include <cmath>

#include "ml/simd/dispatch.h"

namespace ml::onnx::ops {
namespace detail {

void sigmoid_scalar(const float* in, float* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float x = in[i];
        // Split by sign so exp never overflows.
        if (x >= 0.0f) {
            out[i] = 1.0f / (1.0f + std::exp(-x));
        } else {
            const float e = std::exp(x);
            out[i] = e / (1.0f + e);
        }
    }
}

// Writes exp(in[i] - shift) and returns their sum; a shift at the largest input keeps every
// exponent at or below 0.
float exp_shifted_scalar(const float* in, float* out, int64_t n, float shift) {
    float sum = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        out[i] = std::exp(in[i] - shift);
        sum += out[i];
    }
    return sum;
}

}  // namespace detail

namespace {

// Sigmoid one short run at a time, so the multiply reads values still in the cache.
constexpr int64_t kRun = 256;

}  // namespace

void sigmoid(const float* in, float* out, int64_t n) {
    // simd::best runs once per process, on the first call, and the chosen function is reused after
    // that.
    static const auto fn = simd::best<decltype(&detail::sigmoid_scalar)>(
        {{simd::Extensions::None, detail::sigmoid_scalar},
         {simd::Extensions::Avx512f, detail::sigmoid_avx512}});
    fn(in, out, n);
}

float exp_shifted(const float* in, float* out, int64_t n, float shift) {
    static const auto fn = simd::best<decltype(&detail::exp_shifted_scalar)>(
        {{simd::Extensions::None, detail::exp_shifted_scalar},
         {simd::Extensions::Avx512f, detail::exp_shifted_avx512}});
    return fn(in, out, n, shift);
}

// Computes x * sigmoid(x) in place, in runs of kRun through a stack buffer: n = 600 gives runs of
// 256, 256 and 88. n <= 0 does nothing.
void silu_in_place(float* x, int64_t n) {
    float gate[kRun];
    for (int64_t i = 0; i < n; i += kRun) {
        const int64_t count = n - i < kRun ? n - i : kRun;
        sigmoid(x + i, gate, count);
        for (int64_t j = 0; j < count; ++j) x[i + j] *= gate[j];
    }
}

}  // namespace ml::onnx::ops
