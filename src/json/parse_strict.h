#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

namespace json {

// Containers may nest this deep; one more level is refused.
inline constexpr int kMaxDepth = 127;

// Parses one JSON text (nothing but white space around it; no comments), refusing a key that
// appears twice in one object.
// Errors: "duplicate field `k`", "recursion limit exceeded", "number out of range at line L
// column C", "invalid JSON at line L column C".
[[nodiscard]] Result<nlohmann::json> parse_strict(std::string_view text);
// The same, keeping each object's members in the order of the text.
[[nodiscard]] Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text);

}  // namespace json
