// WordPiece: BERT's basic pre-tokenization, then greedy longest-match-first pieces per word.
#include "ml/gguf/wordpiece.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "ml/gguf/tokenizer.h"

namespace ml::gguf {
namespace {

// Converted BERT vocabularies mark a word's first piece with U+2581; continuations are bare.
constexpr std::string_view kWordStart = "\xe2\x96\x81";

// ref: the CJK Unified Ideographs blocks BERT's tokenizer isolates (not Hangul or kana).
bool is_cjk_ideograph(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
           (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Unicode punctuation, and every ASCII non-alphanumeric printable ("$", "+", "^" are symbols).
bool is_punctuation(UChar32 c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126) || u_ispunct(c);
}

// Characters removed before splitting: NUL, the replacement character (also what invalid
// UTF-8 decodes to) and every "other" category except the three whitespace controls.
bool is_dropped(UChar32 c) {
    if (c == 0 || c == 0xFFFD) return true;
    if (c == '\t' || c == '\n' || c == '\r') return false;
    switch (u_charType(c)) {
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

void append_utf8(std::string& out, UChar32 c) {
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

}  // namespace

std::vector<std::string> wordpiece_words(std::string_view text) {
    icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfd->normalize(decoded, status);
        if (U_SUCCESS(status)) decoded = std::move(decomposed);
    }

    std::vector<std::string> words(1);
    auto end_word = [&words] {
        if (!words.back().empty()) words.emplace_back();
    };
    for (int32_t i = 0; i < decoded.length();) {
        UChar32 c = decoded.char32At(i);
        i += U16_LENGTH(c);
        if (is_dropped(c)) continue;
        if (u_isUWhiteSpace(c)) {
            end_word();
            continue;
        }
        if (u_charType(c) == U_NON_SPACING_MARK) continue;  // the accents NFD split off
        // Simple per-character mapping: the one character whose full lower case differs
        // (U+0130) has lost its dot to the decomposition already.
        c = u_tolower(c);
        if (is_punctuation(c) || is_cjk_ideograph(c)) {
            end_word();
            append_utf8(words.back(), c);
            words.emplace_back();
            continue;
        }
        append_utf8(words.back(), c);
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

void Tokenizer::tokenize_wpm(std::string_view text, std::vector<TokenId>& out) const {
    std::string key;
    for (const std::string& word : wordpiece_words(text)) {
        const std::string marked = std::string(kWordStart) + word;
        const size_t first = out.size();
        for (size_t begin = 0; begin < marked.size();) {
            size_t end = std::min(marked.size(), begin + m_longest_token);
            for (; end > begin; --end) {
                key.assign(marked, begin, end - begin);
                if (auto it = m_ids.find(key); it != m_ids.end()) {
                    out.push_back(it->second);
                    break;
                }
            }
            if (end == begin) {  // no piece fits here: the whole word is unknown
                out.resize(first);
                out.push_back(*m_unknown);
                break;
            }
            begin = end;
        }
    }
}

}  // namespace ml::gguf
