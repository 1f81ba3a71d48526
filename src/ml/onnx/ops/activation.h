#pragma once

#include <cstdint>

namespace ml::onnx::ops {

// Float activations over spans, vectorised where the CPU allows (chosen once). Every caller
// goes through these, so a fused product and the separate operators give the same values.
// `in` and `out` may be the same span.

// out = 1 / (1 + e^-in); NaN stays NaN.
void sigmoid(const float* in, float* out, int64_t n);
// x = x * sigmoid(x), in place.
void silu_in_place(float* x, int64_t n);
// out = e^(in - shift), returning the sum of the outputs (added in any order); a value far
// enough below `shift` gives 0 (also -inf), NaN stays NaN.
float exp_shifted(const float* in, float* out, int64_t n, float shift);

namespace detail {
// The portable forms, and the AVX-512 ones (only on a CPU that has it); exposed for tests.
void sigmoid_scalar(const float* in, float* out, int64_t n);
void sigmoid_avx512(const float* in, float* out, int64_t n);
float exp_shifted_scalar(const float* in, float* out, int64_t n, float shift);
float exp_shifted_avx512(const float* in, float* out, int64_t n, float shift);
}  // namespace detail

}  // namespace ml::onnx::ops
