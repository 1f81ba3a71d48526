#include "utils/text.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace utils {
namespace {

// Whether the code point at `at` is white space; `next` is where the one after it starts.
// An invalid sequence is not space.
bool is_space_at(std::string_view text, int32_t at, int32_t& next) {
    UChar32 c;
    next = at;
    U8_NEXT(text.data(), next, int32_t(text.size()), c);
    return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        const int32_t start = at;
        UChar32 c;
        U8_NEXT(text.data(), at, int32_t(text.size()), c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(size_t(start), size_t(at - start)));
        }
    }
    return out;
}

std::string trim(std::string_view text) {
    int32_t begin = 0;
    int32_t next = 0;
    while (begin < int32_t(text.size()) && is_space_at(text, begin, next)) begin = next;
    // Walk forward, remembering where the last non-space character ended.
    int32_t end = begin;
    for (int32_t at = begin; at < int32_t(text.size()); at = next) {
        if (!is_space_at(text, at, next)) end = next;
    }
    return std::string(text.substr(size_t(begin), size_t(end - begin)));
}

bool is_blank(std::string_view text) {
    int32_t next = 0;
    for (int32_t at = 0; at < int32_t(text.size()); at = next) {
        if (!is_space_at(text, at, next)) return false;
    }
    return true;
}

std::string to_lower_unicode(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int(text.size())));
    std::string lowered;
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

std::string debug_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\0')
            out += "\\0";
        else if (u < 0x20 || u == 0x7f)
            out += fmt::format("\\u{{{:x}}}", u);
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace utils
