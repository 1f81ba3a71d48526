/*
 * Checks which MatMuls find_sibling_products joins. Each case lays out a graph of products, each
 * with an optional bias Add or a bias-plus-SiLU tail, runs both finders in the order compile does,
 * and compares the groups by their members' output names.
 */
#include "ml/onnx/graph_fusion.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace ml::onnx {
namespace {

// Which products of one input are joined: each group by its members' outputs, in order.
TEST(GraphFusion, SiblingProductsJoinOnlyPlainProductsOfOneInput) {
    struct Product {
        const char* rows;
        const char* weight;  // "w...": a float matrix; "int": an int64 matrix; "vec": a vector;
                             // "input": not a constant
        const char* tail;    // "": none; "bias"; "silu": bias then SiLU
    };
    struct Case {
        const char* name;
        std::vector<Product> products;
        std::vector<std::vector<std::string>> groups;
    };
    // Expected names follow from the tails: a plain product is named by its p value, and a biased
    // one by the Add's y value, since a fusion's output is its last absorbed node's.
    const Case cases[] = {
        {"three biased",
         {{"x", "w", "bias"}, {"x", "w", "bias"}, {"x", "w", "bias"}},
         {{"y0", "y1", "y2"}}},
        {"two plain", {{"x", "w", ""}, {"x", "w", ""}}, {{"p0", "p1"}}},
        {"plain and biased apart",
         {{"x", "w", ""}, {"x", "w", "bias"}, {"x", "w", ""}, {"x", "w", "bias"}},
         {{"p0", "p2"}, {"y1", "y3"}}},
        {"a SiLU product stays out",
         {{"x", "w", "bias"}, {"x", "w", "silu"}, {"x", "w", "bias"}},
         {{"y0", "y2"}}},
        {"other rows", {{"x", "w", "bias"}, {"z", "w", "bias"}}, {}},
        {"one product", {{"x", "w", "bias"}}, {}},
        {"a weight that is not constant", {{"x", "w", ""}, {"x", "input", ""}}, {}},
        {"an integer weight", {{"x", "w", ""}, {"x", "int", ""}}, {}},
        {"a vector weight", {{"x", "w", ""}, {"x", "vec", ""}}, {}},
        {"groups by input",
         {{"x", "w", ""}, {"z", "w", ""}, {"x", "w", ""}, {"z", "w", ""}},
         {{"p0", "p2"}, {"p1", "p3"}}},
    };
    // Every "w" weight is this same [6, 8] matrix, so depths always match. "int" and "vec" differ
    // only in element type or rank, and "input" has no entry in constants.
    const Tensor matrix(DataType::Float, {6, 8});
    const Tensor integers(DataType::Int64, {6, 8});
    const Tensor vector(DataType::Float, {6});
    // Eight entries, matching the weight's column count, so each bias Add is fused.
    const Tensor bias(DataType::Float, {8});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Graph graph;
        std::map<std::string_view, const Tensor*> constants{
            {"w", &matrix}, {"int", &integers}, {"vec", &vector}, {"b", &bias}};
        // Nodes get no domain, so they count as default-domain ONNX operators.
        const auto add = [&](const char* op, std::vector<std::string> inputs, std::string output) {
            Node node;
            node.op_type = op;
            node.inputs = std::move(inputs);
            node.outputs = {std::move(output)};
            graph.nodes.push_back(std::move(node));
        };
        for (std::size_t i = 0; i < c.products.size(); ++i) {
            const Product& p = c.products[i];
            add("MatMul", {p.rows, p.weight}, fmt::format("p{}", i));
            const std::string tail = p.tail;
            if (tail.empty()) continue;
            add("Add", {fmt::format("p{}", i), "b"}, fmt::format("y{}", i));
            // The Sigmoid and Mul give this product a SiLU fusion, which keeps it out of every
            // group.
            if (tail == "silu") {
                add("Sigmoid", {fmt::format("y{}", i)}, fmt::format("s{}", i));
                add("Mul", {fmt::format("y{}", i), fmt::format("s{}", i)}, fmt::format("u{}", i));
            }
        }
        const auto fusions = find_product_fusions(graph, constants);
        const auto groups = find_sibling_products(graph, constants, fusions);
        std::vector<std::vector<std::string>> got;
        for (const auto& group : groups) {
            got.emplace_back();
            for (const ProductFusion& member : group) got.back().push_back(member.output);
        }
        EXPECT_EQ(got, c.groups) << fmt::format("{}", got);
    }
}

}  // namespace
}  // namespace ml::onnx
