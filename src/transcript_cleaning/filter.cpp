#include "transcript_cleaning/filter.h"

#include <fmt/core.h>

#include <set>
#include <utility>

#include <re2/re2.h>
#include <unicode/utf8.h>

#include "logging/log.h"

namespace transcript_cleaning {
namespace {

constexpr std::string_view kModule = "transcript_cleaning";

std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    int32_t at = 0;
    while (at < int32_t(text.size())) {
        UChar32 c;
        U8_NEXT(text.data(), at, int32_t(text.size()), c);
        out.push_back(c);
    }
    return out;
}

bool is_cjk(UChar32 c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3040 && c <= 0x309F) ||
           (c >= 0x30A0 && c <= 0x30FF);
}

bool is_hangul(UChar32 c) {
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0x3130 && c <= 0x318F);
}

template <class F>
bool any_of(std::string_view text, F test) {
    for (UChar32 c : code_points(text))
        if (test(c)) return true;
    return false;
}

std::vector<std::string> matches(std::string_view text, const RE2& re) {
    std::vector<std::string> out;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    while (RE2::FindAndConsume(&input, re, &match)) {
        if (match.empty()) {
            if (input.empty()) break;
            input.remove_prefix(1);
            continue;
        }
        out.emplace_back(match.data(), match.size());
    }
    return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

constexpr std::string_view kNegations[] = {
    "ありません", "ではない", "じゃない", "ません",   "ないです", "なかった", "できない",
    "しない",     "いない",   "くない",   "ぬ",       "않습니다", "않았",     "없습니다",
    "없었",       "못합니다", "못했",     "아닙니다", "아니었",
};

}  // namespace

bool validate_script_preservation(std::string_view raw, std::string_view cleaned) {
    const bool raw_cjk = any_of(raw, is_cjk);
    const bool raw_hangul = any_of(raw, is_hangul);
    if (!raw_cjk && !raw_hangul) return true;
    if (raw_hangul) return any_of(cleaned, is_hangul);
    return any_of(cleaned, [](UChar32 c) { return is_cjk(c) || is_hangul(c); });
}

std::vector<std::string> extract_raw_numbers(std::string_view text) {
    static const RE2 re("(\\p{Nd}+)");
    return matches(text, re);
}

std::vector<std::string> extract_numeric_expressions(std::string_view text) {
    static const RE2 re(
        "(\\p{Nd}+(?:[、,]\\p{Nd}+)*[万千百億円歳月日時分秒年回人件個%％]*"
        "(?:\\p{Nd}+[万千百億円歳月日時分秒年回人件個%％]*)*)");
    return matches(text, re);
}

std::string normalize_numeric_expr(std::string_view expression) {
    std::string out(expression);
    while (true) {
        bool stripped = false;
        for (std::string_view mark : {"$", "€", "円", "ド", "ル"}) {
            if (out.ends_with(mark)) {
                out.resize(out.size() - mark.size());
                stripped = true;
            }
        }
        if (!stripped) return out;
    }
}

bool validate_number_preservation(std::string_view raw, std::string_view cleaned) {
    auto raw_numbers = extract_raw_numbers(raw);
    if (raw_numbers.empty()) return true;
    if (raw_numbers != extract_raw_numbers(cleaned)) return false;
    auto normalized = [](std::string_view text) {
        std::vector<std::string> out;
        for (const auto& expression : extract_numeric_expressions(text))
            out.push_back(normalize_numeric_expr(expression));
        return out;
    };
    return normalized(raw) == normalized(cleaned);
}

bool validate_no_added_negation(std::string_view raw, std::string_view cleaned) {
    for (auto marker : kNegations) {
        if (cleaned.find(marker) != std::string_view::npos &&
            raw.find(marker) == std::string_view::npos)
            return false;
    }
    return true;
}

double char_bigram_similarity(std::string_view a, std::string_view b) {
    auto ca = code_points(a);
    auto cb = code_points(b);
    if (ca.size() < 2 || cb.size() < 2) return 1.0;
    auto bigrams = [](const std::vector<UChar32>& chars) {
        std::set<std::pair<UChar32, UChar32>> out;
        for (size_t i = 0; i + 1 < chars.size(); ++i) out.emplace(chars[i], chars[i + 1]);
        return out;
    };
    auto sa = bigrams(ca);
    auto sb = bigrams(cb);
    size_t shared = 0;
    for (const auto& pair : sa) shared += sb.count(pair);
    return double(shared) / double(sa.size() + sb.size() - shared);
}

std::vector<CleanedSegment> filter_cleaned_segments(std::vector<CleanedSegment> cleaned,
                                                    const std::vector<SegmentInput>& segments) {
    std::vector<CleanedSegment> kept;
    for (auto& entry : cleaned) {
        const SegmentInput* input = nullptr;
        for (const auto& segment : segments) {
            if (segment.index == entry.index) {
                input = &segment;
                break;
            }
        }
        if (!input) {
            kept.push_back(std::move(entry));
            continue;
        }
        const auto& raw = input->text;
        const auto& text = entry.cleaned_text;
        if (!validate_script_preservation(raw, text)) {
            logging::warn(kModule,
                          "Script drift detected for segment {} — keeping raw text (input had "
                          "CJK/Hangul, output is Latin-only)",
                          entry.index);
            continue;
        }
        const size_t n = code_points(raw).size();
        const size_t m = code_points(text).size();
        if (n >= 10) {
            const double ratio = double(m) / double(n);
            if (ratio < 0.8 || ratio > 1.2) {
                logging::warn(kModule,
                              "Length drift detected for segment {} — keeping raw text (input: "
                              "{} chars, output: {} chars, ratio: {:.2f})",
                              entry.index, n, m, ratio);
                continue;
            }
        }
        if (!validate_number_preservation(raw, text)) {
            logging::warn(kModule,
                          "Number drift detected for segment {} — keeping raw text (input exprs: "
                          "{}, output exprs: {})",
                          entry.index, quoted_list(extract_numeric_expressions(raw)),
                          quoted_list(extract_numeric_expressions(text)));
            continue;
        }
        if (!validate_no_added_negation(raw, text)) {
            logging::warn(kModule,
                          "Negation added in segment {} — keeping raw text (output introduced "
                          "negation not in input)",
                          entry.index);
            continue;
        }
        if (double similarity = char_bigram_similarity(raw, text); similarity < 0.6) {
            logging::warn(kModule,
                          "Content drift detected for segment {} — keeping raw text (bigram "
                          "similarity: {:.2f}, threshold: 0.60)",
                          entry.index, similarity);
            continue;
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace transcript_cleaning
