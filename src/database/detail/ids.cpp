#include "database/detail/ids.h"

#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

#include <fmt/core.h>

namespace database::detail {

std::string new_uuid() {
    std::array<unsigned char, 16> bytes{};
    RAND_bytes(bytes.data(), int(bytes.size()));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

std::string to_lower_unicode(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int(text.size())));
    std::string lowered;
    unicode.toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    return lowered;
}

bool is_blank(std::string_view text) {
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        UChar32 c;
        U8_NEXT(text.data(), at, int32_t(text.size()), c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

}  // namespace database::detail

namespace database::detail {

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        int32_t start = at;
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

}  // namespace database::detail
