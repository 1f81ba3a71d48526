#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ml/onnx/kernel.h"

namespace ml::onnx {

// Maps (domain, operator type, operator-set version) to a kernel factory. A new operator
// registers one factory per version range in its ops/*.cpp file and is listed in
// default_registry(). Lifetime: the default registry lives for the process.
// Thread-safety: read-only after construction, so any thread.
class OperatorRegistry {
public:
    // Registers `factory` for models importing `domain` at version `since_version` or later,
    // until a later registration of the same operator takes over.
    void add(std::string_view domain, std::string_view op_type, int64_t since_version,
             KernelFactory factory);
    // Null when no registration covers the version.
    KernelFactory find(std::string_view domain, std::string_view op_type,
                       int64_t operator_set) const;
    bool contains(std::string_view domain, std::string_view op_type) const;
    // Every registered "domain:op_type" ("" domain written bare), sorted.
    std::vector<std::string> operator_names() const;

private:
    std::map<std::pair<std::string, std::string>, std::vector<std::pair<int64_t, KernelFactory>>,
             std::less<>>
        m_entries;
};

// The registry with every operator this library implements.
const OperatorRegistry& default_registry();

}  // namespace ml::onnx
