#pragma once

#include <span>
#include <string_view>

namespace database {

// A summary template that ships with the application: its fixed id and JSON text.
struct BuiltinTemplate {
    std::string_view id;
    std::string_view json;  // exactly as compiled in; seeding stores it unchanged
};

// The six built-in templates, in seeding order.
std::span<const BuiltinTemplate> builtin_templates();

}  // namespace database
