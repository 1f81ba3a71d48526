#pragma once

#include <string>
#include <string_view>

namespace database::detail {

// A random UUID version 4, hyphenated lower-case.
std::string new_uuid();

// Lower-case with full Unicode rules (ICU, root locale).
std::string to_lower_unicode(std::string_view text);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
}  // namespace database::detail
