#include "database/repositories/normalize.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>

namespace database::repositories::normalize {
namespace {

bool is_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}

bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && is_space(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t last = text.moveIndex32(end, -1);
        if (!is_space(text.char32At(last))) break;
        end = last;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

// Tried in this order; a longer prefix stands before the one it begins with.
constexpr std::array<std::string_view, 13> kSchoolPrefixes = {
    "the ",
    "university of ",
    "universidad de ",
    "universidad del ",
    "universidad ",
    "universita di ",
    "universita degli ",
    "universita ",
    "universit\u00e9 de ",
    "universit\u00e9 ",
    "universitat ",
    "universit\u00e4t ",
    "college of ",
};

}  // namespace

std::string normalize_generic(std::string_view text) {
    icu::UnicodeString lowered = trimmed(icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
    // The root locale gives the full mapping with the final-sigma rule and no language tailoring.
    lowered.toLower(icu::Locale::getRoot());

    icu::UnicodeString out;
    bool pending_space = false;
    for (int32_t i = 0; i < lowered.length(); i = lowered.moveIndex32(i, 1)) {
        const UChar32 c = lowered.char32At(i);
        if (c == U'\'' || c == U'.') continue;
        if (is_alphanumeric(c)) {
            if (pending_space && !out.isEmpty()) out.append(static_cast<UChar>(u' '));
            pending_space = false;
            out.append(c);
        } else {
            pending_space = true;
        }
    }
    return to_utf8(out);
}

std::string normalize_school_name(std::string_view text) {
    std::string key = normalize_generic(text);
    std::string_view rest = key;
    bool stripped = true;
    while (stripped) {
        stripped = false;
        for (const auto prefix : kSchoolPrefixes) {
            if (rest.substr(0, prefix.size()) == prefix) {
                rest.remove_prefix(prefix.size());
                stripped = true;
                break;
            }
        }
    }
    return std::string(rest);
}

std::string normalize_course_code(std::string_view text) {
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < input.length(); i = input.moveIndex32(i, 1)) {
        const UChar32 c = input.char32At(i);
        if (is_alphanumeric(c)) kept.append(c);
    }
    kept.toUpper(icu::Locale::getRoot());
    return to_utf8(kept);
}

}  // namespace database::repositories::normalize
