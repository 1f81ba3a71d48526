/*
 * Finds where a MatMul against a constant float matrix can take over the nodes that follow it, and
 * which such products can run side by side. A Readers index, built once per graph, records every
 * read of each value: by node input slot, by a subgraph, or as a graph output. A node is absorbed
 * only when that index shows nothing else reads the value it consumes. find_product_fusions grows
 * each fusion in two passes, bias and SiLU first and the gating Mul second. find_sibling_products
 * then groups those results with the plain products by their shared input.
 */
#include "ml/onnx/graph_fusion.h"

#include <algorithm>
#include <set>

#include "ml/onnx/graph_plan.h"

namespace ml::onnx {
namespace {

bool is_op(const Node& node, std::string_view op) {
    return node.op_type == op && (node.domain.empty() || node.domain == "ai.onnx");
}

// Who reads each value: nodes by input (once per input slot), and how often a subgraph or a
// graph output reads it.
struct Readers {
    // Keys are views into the graph's own input strings, so the index is valid only while that
    // graph is alive and unchanged.
    std::map<std::string_view, std::vector<const Node*>> nodes;
    // Kept by name because the subgraph names from free_names are temporaries; any count here
    // rules the value out of absorption.
    std::map<std::string, int, std::less<>> others;

    // The node that is the value's one reader, else null.
    const Node* only(std::string_view value) const {
        if (others.contains(value)) return nullptr;
        auto it = nodes.find(value);
        // A node reading the value in two slots, as Mul(x, x), appears twice and so is not the one
        // reader.
        return it != nodes.end() && it->second.size() == 1 ? it->second.front() : nullptr;
    }
    // True when every read of `value` is by `node`, `count` times in all.
    bool only_by(std::string_view value, const Node* node, std::size_t count) const {
        if (others.contains(value)) return false;
        auto it = nodes.find(value);
        return it != nodes.end() && it->second.size() == count &&
               std::all_of(it->second.begin(), it->second.end(),
                           [&](const Node* n) { return n == node; });
    }
};

Readers readers_of(const Graph& graph) {
    Readers readers;
    for (const Node& node : graph.nodes) {
        for (const auto& input : node.inputs)
            if (!input.empty()) readers.nodes[input].push_back(&node);
        for (const Attribute& a : node.attributes)
            if (a.type == AttributeType::Graph && a.g)
                for (const auto& name : free_names(*a.g)) ++readers.others[name];
    }
    for (const auto& output : graph.outputs) ++readers.others[output.name];
    return readers;
}

// The other input of a two-input node, given one of them; empty when neither or both match.
const std::string* other_input(const Node& node, std::string_view value) {
    // When both slots hold the value, as in Mul(y, y), there is no other input and the result is
    // null.
    if (node.inputs.size() != 2 || node.outputs.size() != 1) return nullptr;
    if (node.inputs[0] == value && node.inputs[1] != value) return &node.inputs[1];
    if (node.inputs[1] == value && node.inputs[0] != value) return &node.inputs[0];
    return nullptr;
}

}  // namespace

std::vector<ProductFusion> find_product_fusions(
    const Graph& graph, const std::map<std::string_view, const Tensor*>& constants) {
    const Readers readers = readers_of(graph);
    const auto constant = [&](std::string_view name) -> const Tensor* {
        auto it = constants.find(name);
        return it == constants.end() ? nullptr : it->second;
    };
    std::vector<ProductFusion> fusions;
    for (const Node& product : graph.nodes) {
        if (!is_op(product, "MatMul") || product.inputs.size() != 2 || product.outputs.size() != 1)
            continue;
        // Only the second input is tried as the weight.
        const Tensor* weight = constant(product.inputs[1]);
        if (!weight || weight->type() != DataType::Float || weight->rank() != 2) continue;
        // Add(product, bias) with bias a constant float vector of the product's width.
        const std::string& sum = product.outputs[0];
        const Node* add = readers.only(sum);
        if (!add || !is_op(*add, "Add")) continue;
        const std::string* bias_name = other_input(*add, sum);
        const Tensor* bias = bias_name ? constant(*bias_name) : nullptr;
        // Example: a weight of shape [6, 8] takes only a bias of shape [8], one entry per output
        // column.
        if (!bias || bias->type() != DataType::Float || bias->rank() != 1 ||
            bias->dim(0) != weight->dim(1))
            continue;
        ProductFusion fusion;
        fusion.product = &product;
        fusion.absorbed.push_back(add);
        fusion.output = add->outputs[0];
        fusion.epilogue.bias = bias;
        // Then Mul(y, Sigmoid(y)), y read by nothing else.
        const std::string& y = add->outputs[0];
        auto it = readers.nodes.find(y);
        // Exactly two node reads and none elsewhere: y's readers must be the Sigmoid and the Mul
        // and nothing else.
        if (!readers.others.contains(y) && it != readers.nodes.end() && it->second.size() == 2) {
            const Node* sigmoid = nullptr;
            const Node* mul = nullptr;
            for (const Node* reader : it->second) {
                if (is_op(*reader, "Sigmoid")) sigmoid = reader;
                if (is_op(*reader, "Mul")) mul = reader;
            }
            // The Sigmoid is among y's readers, so with one input it computes sigmoid(y). When
            // either node is missing, as with two Muls, only the bias is fused.
            if (sigmoid && mul && sigmoid->inputs.size() == 1 && sigmoid->outputs.size() == 1) {
                const std::string* gate = other_input(*mul, y);
                // The Mul must multiply y by that sigmoid, and the sigmoid's value must have no
                // other reader, because that value will no longer exist.
                if (gate && *gate == sigmoid->outputs[0] && readers.only_by(*gate, mul, 1)) {
                    fusion.absorbed.push_back(sigmoid);
                    fusion.absorbed.push_back(mul);
                    fusion.output = mul->outputs[0];
                    fusion.epilogue.silu = true;
                }
            }
        }
        fusions.push_back(std::move(fusion));
    }
    // Mul(silu, u) with u another product of the same rows into as many columns (its bias
    // folded or not): u has the product's shape by construction.
    std::map<std::string_view, const Node*> products;  // by the value each one's step writes
    for (const Node& node : graph.nodes)
        if (is_op(node, "MatMul") && node.outputs.size() == 1) products[node.outputs[0]] = &node;
    // Fusion outputs are added too, so the factor may be another product's fused output such as
    // x·W2 + b2, not only a plain MatMul output.
    for (const ProductFusion& fusion : fusions) products[fusion.output] = fusion.product;
    std::set<const Node*> claimed;  // a Mul of two such products is folded into one of them
    for (ProductFusion& fusion : fusions) {
        if (!fusion.epilogue.silu) continue;
        const Node* mul = readers.only(fusion.output);
        if (!mul || !is_op(*mul, "Mul") || claimed.contains(mul)) continue;
        const std::string* factor = other_input(*mul, fusion.output);
        if (!factor) continue;
        auto other = products.find(*factor);
        if (other == products.end() || other->second == fusion.product) continue;
        const Node& up = *other->second;
        const Tensor* up_weight = up.inputs.size() == 2 ? constant(up.inputs[1]) : nullptr;
        const Tensor* weight = constant(fusion.product->inputs[1]);
        // Example: with W1 of shape [6, 8], a W2 of [6, 8] makes the factor the same [rows, 8] as
        // the fused output, while a W2 of [6, 4] is refused.
        if (up.inputs[0] != fusion.product->inputs[0] || !up_weight ||
            up_weight->type() != DataType::Float || up_weight->rank() != 2 ||
            up_weight->dim(1) != weight->dim(1))
            continue;
        fusion.absorbed.push_back(mul);
        fusion.output = mul->outputs[0];
        fusion.factor = *factor;
        fusion.epilogue.gated = true;
        // Claiming the Mul keeps two SiLU fusions that are multiplied together from both absorbing
        // it; the one earlier in the graph takes it.
        claimed.insert(mul);
    }
    return fusions;
}

std::vector<std::vector<ProductFusion>> find_sibling_products(
    const Graph& graph, const std::map<std::string_view, const Tensor*>& constants,
    const std::vector<ProductFusion>& fusions) {
    std::map<const Node*, const ProductFusion*> fused;
    for (const ProductFusion& fusion : fusions) fused[fusion.product] = &fusion;
    // By the shared input and whether a bias is folded, in the graph's order.
    std::map<std::pair<std::string_view, bool>, std::vector<ProductFusion>> groups;
    // Keys are kept in first-seen order, so groups come out in the graph's order of their first
    // member.
    std::vector<std::pair<std::string_view, bool>> keys;
    for (const Node& product : graph.nodes) {
        if (!is_op(product, "MatMul") || product.inputs.size() != 2 ||
            product.outputs.size() != 1 || product.inputs[0].empty() || product.outputs[0].empty())
            continue;
        auto weight = constants.find(product.inputs[1]);
        if (weight == constants.end() || weight->second->type() != DataType::Float ||
            weight->second->rank() != 2)
            continue;
        ProductFusion member;
        if (auto it = fused.find(&product); it != fused.end()) {
            member = *it->second;
            // A fusion with SiLU or gating keeps the product out of every group. One with just a
            // bias joins as that fusion, its absorbed Add included.
            if (member.epilogue.silu || member.epilogue.gated) continue;
        } else {
            member.product = &product;
            member.output = product.outputs[0];
        }
        // Biased and plain products of the same input form separate groups.
        const std::pair<std::string_view, bool> key{product.inputs[0],
                                                    member.epilogue.bias != nullptr};
        auto& group = groups[key];
        // Weights must share their row count, the depth of the sum. A product that differs from
        // the group's first member is left out of grouping and runs on its own.
        if (!group.empty() &&
            constants.at(group.front().product->inputs[1])->dim(0) != weight->second->dim(0))
            continue;
        if (group.empty()) keys.push_back(key);
        group.push_back(std::move(member));
    }
    std::vector<std::vector<ProductFusion>> result;
    for (const auto& key : keys)
        if (groups[key].size() >= 2) result.push_back(std::move(groups[key]));
    return result;
}

}  // namespace ml::onnx
