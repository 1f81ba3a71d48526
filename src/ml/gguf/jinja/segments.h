#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace ml::gguf::jinja {

// A stretch of template source: text, or the inside of a {{ }}, {% %} or {# #} tag.
struct Segment {
    enum class Kind { Text, Var, Block, Comment } kind;
    std::string content;
    int line = 1;
    bool strip_before = false;  // "{%-": trims the text before
    bool strip_after = false;   // "-%}": trims the text after
    bool keep_indent = false;   // "{%+": no lstrip_blocks
};

// Splits source into text and tags and applies whitespace control: "-" trims all whitespace
// beside a tag, trim_blocks drops the newline after a block tag, lstrip_blocks the indentation
// before one. Errors: "chat template: unclosed tag at line N".
[[nodiscard]] Result<std::vector<Segment>> segment(std::string_view src);

}  // namespace ml::gguf::jinja
