#pragma once

#include <string>

#include "ml/gguf/jinja/ast.h"
#include "result.h"

namespace ml::gguf::jinja {

// Checks that every filter and test the template names is one this renderer has.
// Errors: "chat template: unsupported filter 'x' at line N" (or test).
[[nodiscard]] Result<void> validate(const Body& body);

// Renders with `globals` as the outermost scope. Errors: "chat template: <cause>", including
// the text of a raise_exception() call.
[[nodiscard]] Result<std::string> render(const Body& body, const Object& globals);

}  // namespace ml::gguf::jinja
