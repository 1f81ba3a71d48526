#pragma once

#include <cstdint>
#include <span>

#include "ml/onnx/tensor.h"
#include "result.h"

namespace ml::onnx::ops {

// The shapes of a NumPy matrix product: rank-1 operands promoted, batch axes broadcast.
struct MatMulShape {
    int64_t m = 0, n = 0, k = 0;
    bool a_vector = false, b_vector = false;
    Shape a_batch, b_batch, batch, out;

    // Errors: "shapes [..] and [..] do not multiply", or a broadcast error.
    [[nodiscard]] Result<void> plan(std::span<const int64_t> a, std::span<const int64_t> b);
};

}  // namespace ml::onnx::ops
