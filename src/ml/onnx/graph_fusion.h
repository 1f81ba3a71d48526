#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ml/onnx/graph.h"
#include "ml/onnx/kernel.h"

namespace ml::onnx {

// A product against a constant float weight together with the nodes after it that its kernel
// computes while storing: Add of a constant bias vector, then optionally SiLU written as
// Sigmoid and a Mul of the value by it, and then a Mul by another product of the same rows and
// width (a gated feed-forward), read as the fused step's third input `factor`. The fused step
// writes `output` (the last absorbed node's) in place of the product's and runs where that
// node would; the absorbed nodes do not run and the values between them never exist.
struct ProductFusion {
    const Node* product = nullptr;
    std::vector<const Node*> absorbed;  // in the order they compute
    std::string output;
    std::string factor;  // with epilogue.gated
    ProductEpilogue epilogue;
};

// The fusions `graph` allows. `constants` are the initializers no graph input can replace. A
// value is absorbed only when the fused nodes are its only readers (no other node, subgraph or
// graph output reads it).
std::vector<ProductFusion> find_product_fusions(
    const Graph& graph, const std::map<std::string_view, const Tensor*>& constants);

}  // namespace ml::onnx
