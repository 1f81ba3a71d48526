#pragma once

#include <string>
#include <string_view>

// Unicode text helpers shared by every module: one rule each for repair, trimming, blank
// tests and lower-casing. Pure functions. Thread-safety: any thread.
namespace utils {

// The text with every invalid UTF-8 sequence replaced by one U+FFFD (the maximal part that
// could have begun a valid sequence counts as one).
std::string to_valid_utf8(std::string_view text);

// The text without Unicode white space at either end.
std::string trim(std::string_view text);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// The text in debug form: in double quotes, with quotes, backslashes and controls escaped
// ("\n", "\0", "\u{1b}").
std::string debug_string(std::string_view text);

// Lower-case with full Unicode rules (root locale).
std::string to_lower_unicode(std::string_view text);

}  // namespace utils
