#pragma once

#include <memory>
#include <span>

#include "ml/onnx/kernel.h"
#include "result.h"

namespace ml::onnx::ops {

// One kernel for several MatMul nodes that multiply the same input by constant float weights
// [k x n_i] of one depth k: it packs the weights side by side, so a run streams them all in one
// product, adds biases[i] (a vector of n_i values) when given, and writes output i as node i
// would. The weights and biases are copied; the caller may free them afterwards. Errors: the
// weights do not share their depth, or a bias does not match its weight.
Result<std::unique_ptr<Kernel>> make_sibling_products(std::span<const Tensor* const> weights,
                                                      std::span<const Tensor* const> biases);

}  // namespace ml::onnx::ops
