#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/gguf/tensor_type.h"

namespace ml::gguf {

// Expands `n` stored values of `type` at `src` into floats, bit for bit as the format defines.
// Requires: `n` is a multiple of the type's block size; `type` is not Q8_K.
void dequantize_row(TensorType type, const void* src, float* dst, size_t n);

}  // namespace ml::gguf
