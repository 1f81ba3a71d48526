#pragma once

#include <string_view>

#include "ml/gguf/jinja/ast.h"
#include "result.h"

namespace ml::gguf::jinja {

// Parses template source with trim_blocks and lstrip_blocks on, as chat templates expect.
// Errors: "chat template: <cause> at line N", naming any construct this subset lacks.
[[nodiscard]] Result<Body> parse(std::string_view source);

}  // namespace ml::gguf::jinja
