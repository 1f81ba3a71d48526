/*
 * Keeps, for each (domain, operator type), a list of kernel factories ordered by the operator-set
 * version each one starts at. add keeps that list sorted, and find picks the newest entry not
 * above the model's version. default_registry builds one registry from every ops registration
 * group on first use.
 */
#include "ml/onnx/operator_registry.h"

#include <algorithm>

#include "ml/onnx/ops/register.h"

namespace ml::onnx {

void OperatorRegistry::add(std::string_view domain, std::string_view op_type, int64_t since_version,
                           KernelFactory factory) {
    // Sorting after each insert lets registrations arrive in any order.
    auto& versions = m_entries[{std::string(domain), std::string(op_type)}];
    versions.emplace_back(since_version, factory);
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

KernelFactory OperatorRegistry::find(std::string_view domain, std::string_view op_type,
                                     int64_t operator_set) const {
    auto it = m_entries.find(std::pair<std::string, std::string>(domain, op_type));
    if (it == m_entries.end()) return nullptr;
    KernelFactory found = nullptr;
    // The list is ascending, so the last entry with since <= operator_set is the newest that
    // applies. With entries at 1 and 13, set 12 gets the version-1 factory and set 13 gets the
    // other. A set below every entry returns null.
    for (const auto& [since, factory] : it->second) {
        if (since <= operator_set) found = factory;
    }
    return found;
}

bool OperatorRegistry::contains(std::string_view domain, std::string_view op_type) const {
    return m_entries.contains(std::pair<std::string, std::string>(domain, op_type));
}

std::vector<std::string> OperatorRegistry::operator_names() const {
    std::vector<std::string> names;
    for (const auto& [key, versions] : m_entries)
        names.push_back(key.first.empty() ? key.second : key.first + ":" + key.second);
    std::sort(names.begin(), names.end());
    return names;
}

const OperatorRegistry& default_registry() {
    // Built once on the first call; initialisation of a static local is thread-safe, and later
    // calls only read.
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        ops::register_elementwise(r);
        ops::register_shape_ops(r);
        ops::register_indexing(r);
        ops::register_cast(r);
        ops::register_reduce(r);
        ops::register_conv(r);
        ops::register_lstm(r);
        ops::register_control_flow(r);
        ops::register_logic(r);
        ops::register_matmul(r);
        ops::register_normalization(r);
        ops::register_layout(r);
        ops::register_signal(r);
        ops::register_quantize(r);
        return r;
    }();
    return registry;
}

}  // namespace ml::onnx
