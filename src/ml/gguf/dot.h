#pragma once

#include <cstddef>

#include "ml/gguf/tensor_type.h"

namespace ml::gguf {

// Dot product of `n` stored values of a weight row with an activation row already converted
// to the weight type's vec_dot_type (see activation.h). Works on the stored blocks directly.
using DotKernel = float (*)(size_t n, const void* row, const void* activation);

// Instruction-set levels with kernels of their own.
enum class Isa { Scalar, Avx2, Avx512 };

// The best level this CPU runs.
Isa detected_isa();
// The kernel for `type` at `isa`, or at the best lower level that has one for it.
// Requires: `type` is a weight type (not Q8_1 or Q8_K) and `isa` runs on this CPU.
DotKernel dot_kernel(TensorType type, Isa isa = detected_isa());

namespace detail {
DotKernel scalar_kernel(TensorType type);
DotKernel avx2_kernel(TensorType type);    // nullptr where none
DotKernel avx512_kernel(TensorType type);  // nullptr where none
}  // namespace detail

}  // namespace ml::gguf
