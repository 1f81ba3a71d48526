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

// Groups of two or more products of one input by constant float weights of the same depth,
// each with its bias folded (or none of them with one) and nothing more, which can run as one
// product over their weights side by side. A member without a fusion in `fusions` is given as
// a fusion that absorbs nothing. Members keep the graph's order; fusions of `fusions` named in
// a group are to be run by it instead.
std::vector<std::vector<ProductFusion>> find_sibling_products(
    const Graph& graph, const std::map<std::string_view, const Tensor*>& constants,
    const std::vector<ProductFusion>& fusions);

}  // namespace ml::onnx
