/*
 * Lists the operators a model uses. collect walks the main graph's nodes and, through graph-valued
 * attributes, every nested subgraph, counting nodes by domain, type and operator-set version.
 * inventory turns the counts into rows and asks the default registry whether it has a kernel for
 * each one. format_inventory prints the rows as a table.
 */
#include "ml/onnx/inventory.h"

#include <map>
#include <tuple>

#include <fmt/format.h>

#include "ml/onnx/operator_registry.h"

namespace ml::onnx {
namespace {

using Key = std::tuple<std::string, std::string, int64_t>;

void collect(const Model& model, const Graph& graph, std::map<Key, int64_t>& counts) {
    for (const Node& node : graph.nodes) {
        // A node's own operator_set wins when it is positive; otherwise the model's import of the
        // node's domain supplies the version.
        const int64_t version =
            node.operator_set > 0 ? node.operator_set : model.operator_set_version(node.domain);
        ++counts[{node.domain, node.op_type, version}];
        for (const Attribute& a : node.attributes)
            if (a.type == AttributeType::Graph && a.g) collect(model, *a.g, counts);
    }
}

}  // namespace

std::vector<InventoryRow> inventory(const Model& model) {
    std::map<Key, int64_t> counts;
    collect(model, model.graph, counts);
    std::vector<InventoryRow> rows;
    for (const auto& [key, count] : counts) {
        const auto& [domain, op, version] = key;
        // The map keeps its keys ordered, so the empty default domain sorts first. "ai.onnx"
        // replaces it only for display; the registry lookup still uses the empty domain.
        rows.push_back({domain.empty() ? "ai.onnx" : domain, op, version, count,
                        default_registry().find(domain, op, version) != nullptr});
    }
    return rows;
}

std::string format_inventory(const std::vector<InventoryRow>& rows) {
    std::string text = fmt::format("{:<16} {:<28} {:>5} {:>6}  {}\n", "domain", "operator", "opset",
                                   "nodes", "runs");
    int missing = 0;
    for (const InventoryRow& row : rows) {
        text += fmt::format("{:<16} {:<28} {:>5} {:>6}  {}\n", row.domain, row.op_type,
                            row.operator_set, row.count, row.supported ? "yes" : "NO");
        if (!row.supported) ++missing;
    }
    text += fmt::format("{} operators, {} not supported\n", rows.size(), missing);
    return text;
}

}  // namespace ml::onnx
