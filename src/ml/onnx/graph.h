#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ml/onnx/tensor.h"

namespace ml::onnx {

struct Graph;

enum class AttributeType { Float, Int, String, Tensor, Graph, Floats, Ints, Strings, Other };

// One node attribute; only the member of its type is meaningful.
struct Attribute {
    std::string name;
    AttributeType type = AttributeType::Other;
    float f = 0;
    int64_t i = 0;
    std::string s;
    Tensor t;
    std::shared_ptr<const Graph> g;
    std::vector<float> floats;
    std::vector<int64_t> ints;
    std::vector<std::string> strings;
};

// One operator application. An empty input or output name marks an omitted optional one.
struct Node {
    std::string name;
    std::string op_type;
    std::string domain;  // "" is the default ONNX domain
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Attribute> attributes;
    // The operator-set version the node was written for when it differs from the model's
    // import (nodes inlined from a local function); 0 otherwise.
    int64_t operator_set = 0;

    // Null when the node has no attribute of that name.
    const Attribute* attribute(std::string_view attribute_name) const;
    int64_t attribute_int(std::string_view attribute_name, int64_t fallback) const;
    float attribute_float(std::string_view attribute_name, float fallback) const;
    std::string attribute_string(std::string_view attribute_name, std::string_view fallback) const;
    // Empty when absent.
    std::optional<std::vector<int64_t>> attribute_ints(std::string_view attribute_name) const;
};

// A declared graph input or output: name, element type and shape (-1 for an unknown dimension;
// no shape when the model gives none).
struct ValueInfo {
    std::string name;
    DataType type = DataType::Undefined;
    std::optional<Shape> shape;
    // Per dimension: its symbolic name where the model gives one instead of a size, else "".
    std::vector<std::string> dim_names;
    bool is_tensor = true;  // false for sequence, map and optional values
};

struct Initializer {
    std::string name;
    Tensor tensor;
};

// A graph as loaded: nodes in file order, initializers, declared inputs and outputs.
// Subgraphs (If branches) may name values of their enclosing graphs.
struct Graph {
    std::string name;
    std::vector<Node> nodes;
    std::vector<Initializer> initializers;
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
};

struct OperatorSetImport {
    std::string domain;
    int64_t version = 0;
};

// A whole model file.
struct Model {
    int64_t ir_version = 0;
    std::string producer_name;
    std::string producer_version;
    std::vector<OperatorSetImport> operator_sets;
    Graph graph;

    // The imported version of `domain` ("" and "ai.onnx" are the same domain); 0 when absent.
    int64_t operator_set_version(std::string_view domain) const;
};

}  // namespace ml::onnx
