/*
 * Converts UTF-8 into the code-point form the tokenizer components work on, with each char keeping
 * its source byte range. It also turns chars back into UTF-8 and classifies code points for the
 * BERT-style components using ICU character properties. from_utf8 is the entry point, and every
 * later step reads or rewrites the chars it produced.
 */
#include "ml/tokenizers/normalized_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ml::tokenizers {

NormalizedText NormalizedText::from_utf8(std::string_view text) {
    NormalizedText out;
    out.chars.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t begin = i;
        UChar32 c = 0;
        // U8_NEXT may step over several bytes of a malformed sequence and sets c negative.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            c = 0xFFFD;
            // Restarting at begin + 1 yields one U+FFFD per bad byte, each with a one-byte range,
            // so a broken two-byte sequence becomes two replacement chars.
            i = begin + 1;
        }
        out.chars.push_back(
            {static_cast<char32_t>(c), static_cast<uint32_t>(begin), static_cast<uint32_t>(i)});
    }
    return out;
}

std::string NormalizedText::utf8(size_t begin, size_t end) const {
    std::string out;
    // One byte per char is only a lower bound; non-ASCII chars make the string grow past it.
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) append_utf8(out, chars[i].code);
    return out;
}

NormalizedText NormalizedText::slice(size_t begin, size_t end) const {
    NormalizedText out;
    // The copied chars keep their ranges in the full original text, so tokens found in a slice
    // still map back to the caller's bytes.
    out.chars.assign(chars.begin() + static_cast<std::ptrdiff_t>(begin),
                     chars.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

bool is_whitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_bert_control(char32_t c) {
    // ICU files these three as controls, but they are kept out here so BERT cleaning turns them
    // into blanks instead of dropping them.
    if (c == '\t' || c == '\n' || c == '\r') return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
            return true;
        default:
            return false;
    }
}

bool is_bert_punctuation(char32_t c) {
    // u_ispunct covers only Unicode punctuation categories; the four ASCII ranges add symbols it
    // misses, such as '$' or '+'.
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126) || u_ispunct(static_cast<UChar32>(c));
}

bool is_cjk_ideograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
           (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_word_char(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    // Beyond alphabetic letters, marks and connectors count too, so '_' or a combining accent
    // continue a word.
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL))
        return true;
    switch (u_charType(u)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION:
            return true;
        default:
            return false;
    }
}

bool is_numeric(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

}  // namespace ml::tokenizers
