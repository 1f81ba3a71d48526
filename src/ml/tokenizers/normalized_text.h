#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A text as code points, each remembering the byte range of the original text it came from,
// so that tokens found after normalisation map back to the caller's text.
namespace ml::tokenizers {

struct NormalizedText {
    struct Char {
        char32_t code;
        uint32_t begin;  // byte range in the original text
        uint32_t end;
    };
    std::vector<Char> chars;

    // Invalid UTF-8 bytes become U+FFFD, one per byte.
    static NormalizedText from_utf8(std::string_view text);

    // UTF-8 of chars [begin, end).
    std::string utf8(size_t begin, size_t end) const;
    std::string utf8() const { return utf8(0, chars.size()); }
    NormalizedText slice(size_t begin, size_t end) const;
};

// A range [begin, end) of a NormalizedText's chars.
struct Span {
    size_t begin;
    size_t end;
};

void append_utf8(std::string& out, char32_t c);

// Character classes, as the BERT-style components see them.
bool is_whitespace(char32_t c);        // Unicode White_Space
bool is_bert_control(char32_t c);      // other categories, except tab, newline, return
bool is_bert_punctuation(char32_t c);  // Unicode punctuation and all ASCII symbols
bool is_cjk_ideograph(char32_t c);     // the CJK blocks BERT isolates (not Hangul or kana)
bool is_word_char(char32_t c);         // letters, marks, decimal digits, connectors
bool is_numeric(char32_t c);           // decimal, letter and other numbers

}  // namespace ml::tokenizers
