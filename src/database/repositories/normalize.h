#pragma once

#include <string>
#include <string_view>

// Match keys of the school catalogue: a stored row and a later input that give the same key
// meet in one row. Pure functions of UTF-8 text; none fails (bad bytes read as U+FFFD).
namespace database::repositories::normalize {

// Trimmed, lower-cased, ' and . removed, other non-alphanumerics as spaces, words joined by
// one space. The key of instructor names and course titles.
[[nodiscard]] std::string normalize_generic(std::string_view text);

// The generic key with leading institution words ("the ", "university of ", ...) stripped
// repeatedly from the front.
[[nodiscard]] std::string normalize_school_name(std::string_view text);

// The alphanumeric code points only, upper-cased.
[[nodiscard]] std::string normalize_course_code(std::string_view text);

}  // namespace database::repositories::normalize
