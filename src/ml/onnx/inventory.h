#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ml/onnx/graph.h"

namespace ml::onnx {

// One operator a model uses: where it comes from, how often, and whether this runtime has a
// kernel for it at that operator-set version.
struct InventoryRow {
    std::string domain;  // "ai.onnx" for the default domain
    std::string op_type;
    int64_t operator_set = 0;
    int64_t count = 0;
    bool supported = false;
};

// The distinct operators of a model (subgraphs and inlined functions included), sorted by
// domain, type and version.
std::vector<InventoryRow> inventory(const Model& model);

// The rows as aligned text, one line per operator and a closing "N operators, M not supported".
std::string format_inventory(const std::vector<InventoryRow>& rows);

}  // namespace ml::onnx
