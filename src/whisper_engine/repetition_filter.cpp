#include "whisper_engine/repetition_filter.h"

#include <map>
#include <set>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace whisper_engine {
namespace {

constexpr std::string_view kPhrases[] = {"thank you for watching",
                                         "thanks for watching",
                                         "like and subscribe",
                                         "music playing",
                                         "applause",
                                         "laughter",
                                         "um um um",
                                         "uh uh uh",
                                         "ah ah ah"};

std::string lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Code points of UTF-8 text; invalid bytes count as U+FFFD.
std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

// Maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0, start = -1;
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && start >= 0) {
            words.push_back(
                text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    if (start >= 0) words.push_back(text.substr(static_cast<size_t>(start)));
    return words;
}

std::string join(const std::vector<std::string_view>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

// One repetition of a phrase of 2 to 5 words right after itself is dropped.
std::vector<std::string_view> collapse_phrases(const std::vector<std::string_view>& words) {
    std::vector<std::string_view> out;
    size_t j = 0;
    while (j < words.size()) {
        const size_t remaining = words.size() - j;
        bool matched = false;
        if (remaining >= 4) {
            for (size_t n = 2; n <= std::min<size_t>(5, remaining / 2); ++n) {
                if (std::equal(words.begin() + j, words.begin() + j + n, words.begin() + j + n)) {
                    out.insert(out.end(), words.begin() + j, words.begin() + j + n);
                    j += 2 * n;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out.push_back(words[j++]);
    }
    return out;
}

}  // namespace

float calculate_repetition_ratio(std::string_view text) {
    const auto words = split_words(text);
    if (words.empty()) return 0.0f;
    std::set<std::string> distinct;
    for (auto word : words) distinct.insert(lower(word));
    return static_cast<float>(words.size() - distinct.size()) / static_cast<float>(words.size());
}

std::string clean_repetitive_text(std::string_view text) {
    if (text.empty()) return {};
    const std::string lowered = lower(text);
    for (auto phrase : kPhrases)
        if (lowered.find(phrase) != std::string::npos) return {};

    const auto chars = code_points(text);
    if (std::set<UChar32>(chars.begin(), chars.end()).size() <= 3 && text.size() >= 11) return {};

    const auto words = split_words(text);
    if (words.size() < 3) return std::string(text);

    std::vector<std::string_view> runs;
    for (auto word : words)
        if (runs.empty() || runs.back() != word) runs.push_back(word);
    const auto collapsed = runs.size() >= 4 ? collapse_phrases(runs) : runs;

    std::string joined = join(collapsed);
    if (split_words(joined).size() >= 4 && calculate_repetition_ratio(joined) > 0.7f) return {};
    return joined;
}

}  // namespace whisper_engine
