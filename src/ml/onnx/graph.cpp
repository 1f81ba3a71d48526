/*
 * Implements the lookups declared on Node and Model. Each typed attribute accessor finds the
 * attribute by name and falls back when it is absent or stored under another type. The
 * operator-set lookup treats the empty domain and "ai.onnx" as one domain.
 */
#include "ml/onnx/graph.h"

namespace ml::onnx {

const Attribute* Node::attribute(std::string_view attribute_name) const {
    for (const Attribute& a : attributes) {
        // A linear scan, so when names repeat the first one in the list wins.
        if (a.name == attribute_name) return &a;
    }
    return nullptr;
}

int64_t Node::attribute_int(std::string_view attribute_name, int64_t fallback) const {
    const Attribute* a = attribute(attribute_name);
    // An attribute stored as Float gives the fallback here, not a converted value.
    return a && a->type == AttributeType::Int ? a->i : fallback;
}

float Node::attribute_float(std::string_view attribute_name, float fallback) const {
    const Attribute* a = attribute(attribute_name);
    return a && a->type == AttributeType::Float ? a->f : fallback;
}

std::string Node::attribute_string(std::string_view attribute_name,
                                   std::string_view fallback) const {
    const Attribute* a = attribute(attribute_name);
    return a && a->type == AttributeType::String ? a->s : std::string(fallback);
}

std::optional<std::vector<int64_t>> Node::attribute_ints(std::string_view attribute_name) const {
    const Attribute* a = attribute(attribute_name);
    if (!a || a->type != AttributeType::Ints) return std::nullopt;
    return a->ints;
}

int64_t Model::operator_set_version(std::string_view domain) const {
    const bool default_domain = domain.empty() || domain == "ai.onnx";
    for (const OperatorSetImport& set : operator_sets) {
        const bool is_default = set.domain.empty() || set.domain == "ai.onnx";
        // The first matching import wins.
        if (default_domain ? is_default : set.domain == domain) return set.version;
    }
    return 0;
}

}  // namespace ml::onnx
