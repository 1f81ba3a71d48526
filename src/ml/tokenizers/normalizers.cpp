// Normalizers: each rewrites the chars of a text, and every char it writes keeps the original
// byte range of the char (or run of chars) it came from.
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "ml/tokenizers/components.h"
#include "ml/tokenizers/json_fields.h"

namespace ml::tokenizers {
namespace {

using Char = NormalizedText::Char;

// Replaces every char by what `map` appends to `out` (possibly nothing).
template <class Map>
void map_chars(NormalizedText& text, Map map) {
    // Each output char copies the byte range of the input char it came from. For example,
    // root-locale lowercasing of U+0130 gives two code points, both spanning that char's bytes.
    std::vector<Char> result;
    result.reserve(text.chars.size());
    std::u32string out;
    for (const Char& c : text.chars) {
        out.clear();
        map(c.code, out);
        // A char whose map appends nothing vanishes with its range, which is how cleaning drops
        // chars.
        for (char32_t o : out) result.push_back({o, c.begin, c.end});
    }
    text.chars = std::move(result);
}

// Builds UTF-16 from chars [begin, end) so ICU can process them.
icu::UnicodeString to_unicode(const std::vector<Char>& chars, size_t begin, size_t end) {
    icu::UnicodeString s;
    for (size_t i = begin; i < end; ++i) s.append(static_cast<UChar32>(chars[i].code));
    return s;
}

// Normalises runs between the form's boundaries; a run's output spans the run's origin.
void unicode_normalize(NormalizedText& text, const icu::Normalizer2* form) {
    // Runs start at each char with a boundary before it (the first char always starts one). All
    // output chars of a run span from the run's first byte to its last. For example, under NFC "e"
    // at bytes 0..1 plus U+0301 at 1..3 form one run, and the resulting "é" spans 0..3.
    std::vector<Char> result;
    result.reserve(text.chars.size());
    const auto& in = text.chars;
    for (size_t begin = 0; begin < in.size();) {
        size_t end = begin + 1;
        while (end < in.size() && !form->hasBoundaryBefore(static_cast<UChar32>(in[end].code)))
            ++end;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString run = to_unicode(in, begin, end);
        icu::UnicodeString normal = form->normalize(run, status);
        // If ICU fails, the run is kept unchanged rather than lost.
        if (U_FAILURE(status)) normal = run;
        const uint32_t from = in[begin].begin, to = in[end - 1].end;
        // Walks the UTF-16 result by code point, stepping two units over supplementary chars.
        for (int32_t i = 0; i < normal.length();) {
            const UChar32 c = normal.char32At(i);
            i += U16_LENGTH(c);
            result.push_back({static_cast<char32_t>(c), from, to});
        }
        begin = end;
    }
    text.chars = std::move(result);
}

// Returns an ICU-owned instance, which must not be deleted. Any other name, or an ICU failure,
// gives nullptr.
const icu::Normalizer2* form_instance(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = nullptr;
    if (name == "NFD") form = icu::Normalizer2::getNFDInstance(status);
    if (name == "NFKD") form = icu::Normalizer2::getNFKDInstance(status);
    if (name == "NFC") form = icu::Normalizer2::getNFCInstance(status);
    if (name == "NFKC") form = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? form : nullptr;
}

void nfd(NormalizedText& text) {
    // Without NFD data the text is left as it is.
    if (const icu::Normalizer2* form = form_instance("NFD")) unicode_normalize(text, form);
}

// ASCII takes a fast path (A–Z plus 32). Everything else goes through ICU root-locale lowering,
// which may return several code points.
void lowercase(NormalizedText& text) {
    map_chars(text, [](char32_t c, std::u32string& out) {
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
            return;
        }
        icu::UnicodeString s(static_cast<UChar32>(c));
        s.toLower(icu::Locale::getRoot());
        for (int32_t i = 0; i < s.length();) {
            const UChar32 l = s.char32At(i);
            i += U16_LENGTH(l);
            out.push_back(static_cast<char32_t>(l));
        }
    });
}

void strip_accents(NormalizedText& text) {
    // Removes only nonspacing marks. After NFD has split precomposed letters, this leaves the base
    // letter: "é" at bytes 0..2 ends as "e" spanning 0..2.
    std::erase_if(text.chars, [](const Char& c) {
        return u_charType(static_cast<UChar32>(c.code)) == U_NON_SPACING_MARK;
    });
}

// All on by default; bert_normalize uses these defaults.
struct BertOptions {
    bool clean_text = true;
    bool handle_chinese_chars = true;
    bool strip_accents = true;
    bool lowercase = true;
};

// Cleaning runs first, so whitespace controls are already blanks before later steps. Padding runs
// before NFD, and accent stripping always runs NFD first so marks are separated before removal.
void bert(NormalizedText& text, const BertOptions& options) {
    if (options.clean_text) {
        map_chars(text, [](char32_t c, std::u32string& out) {
            // NUL and U+FFFD are dropped with the controls, including the U+FFFD that from_utf8
            // makes for invalid bytes.
            if (c == 0 || c == 0xFFFD || is_bert_control(c)) return;
            out.push_back(is_whitespace(c) ? U' ' : c);
        });
    }
    if (options.handle_chinese_chars) {
        map_chars(text, [](char32_t c, std::u32string& out) {
            if (!is_cjk_ideograph(c)) {
                out.push_back(c);
                return;
            }
            // Both padding blanks carry the ideograph's own byte range.
            out.append({U' ', c, U' '});
        });
    }
    if (options.strip_accents) {
        nfd(text);
        strip_accents(text);
    }
    if (options.lowercase) lowercase(text);
}

class BertNormalizer final : public Normalizer {
public:
    explicit BertNormalizer(BertOptions options) : m_options(options) {}
    void apply(NormalizedText& text) const override { bert(text, m_options); }

private:
    BertOptions m_options;
};

// Wraps a stateless function such as lowercase or strip_accents.
class FunctionNormalizer final : public Normalizer {
public:
    explicit FunctionNormalizer(void (*f)(NormalizedText&)) : m_f(f) {}
    void apply(NormalizedText& text) const override { m_f(text); }

private:
    void (*m_f)(NormalizedText&);
};

class UnicodeNormalizer final : public Normalizer {
public:
    // make_normalizer passes only a non-null form from form_instance.
    explicit UnicodeNormalizer(const icu::Normalizer2* form) : m_form(form) {}
    void apply(NormalizedText& text) const override { unicode_normalize(text, m_form); }

private:
    const icu::Normalizer2* m_form;
};

class StripNormalizer final : public Normalizer {
public:
    StripNormalizer(bool left, bool right) : m_left(left), m_right(right) {}
    void apply(NormalizedText& text) const override {
        auto& c = text.chars;
        // Whitespace is judged by is_whitespace, so text made only of whitespace ends up empty.
        if (m_right)
            while (!c.empty() && is_whitespace(c.back().code)) c.pop_back();
        if (m_left) {
            size_t n = 0;
            while (n < c.size() && is_whitespace(c[n].code)) ++n;
            c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

private:
    bool m_left, m_right;
};

// Replaces each non-empty match of a literal or a regular expression; the inserted chars span
// the match's origin.
class ReplaceNormalizer final : public Normalizer {
public:
    ReplaceNormalizer(std::u32string literal, std::unique_ptr<icu::RegexPattern> regex,
                      std::u32string content)
        : m_literal(std::move(literal)), m_regex(std::move(regex)), m_content(std::move(content)) {}

    void apply(NormalizedText& text) const override {
        // Both finders return non-empty, non-overlapping spans in ascending order. The loop relies
        // on this to copy the untouched chars between matches.
        const std::vector<Span> matches = m_regex ? regex_matches(text) : literal_matches(text);
        if (matches.empty()) return;
        std::vector<Char> result;
        result.reserve(text.chars.size());
        size_t at = 0;
        for (const Span& m : matches) {
            result.insert(result.end(), text.chars.begin() + static_cast<std::ptrdiff_t>(at),
                          text.chars.begin() + static_cast<std::ptrdiff_t>(m.begin));
            // The inserted content spans from the match's first byte to its last. With literal "
            // ", content " " and "a  b", the single blank that replaces the match spans both
            // original blanks.
            const uint32_t from = text.chars[m.begin].begin, to = text.chars[m.end - 1].end;
            // Empty content simply deletes the match.
            for (char32_t c : m_content) result.push_back({c, from, to});
            at = m.end;
        }
        result.insert(result.end(), text.chars.begin() + static_cast<std::ptrdiff_t>(at),
                      text.chars.end());
        text.chars = std::move(result);
    }

private:
    std::vector<Span> literal_matches(const NormalizedText& text) const {
        std::vector<Span> out;
        const auto& c = text.chars;
        // An empty literal would match everywhere, so it yields no matches.
        if (m_literal.empty()) return out;
        // Leftmost, non-overlapping matching that skips past each hit, so "aa" in "aaa" matches
        // once, at 0.
        for (size_t i = 0; i + m_literal.size() <= c.size();) {
            bool hit = true;
            for (size_t k = 0; k < m_literal.size() && hit; ++k)
                hit = c[i + k].code == m_literal[k];
            if (hit) {
                out.push_back({i, i + m_literal.size()});
                i += m_literal.size();
            } else {
                ++i;
            }
        }
        return out;
    }

    std::vector<Span> regex_matches(const NormalizedText& text) const {
        std::vector<Span> out;
        icu::UnicodeString s;
        // A supplementary char takes two UTF-16 units, and both map to its char index. For "a😀b",
        // char_at is [0,1,1,2] plus the sentinel 3.
        std::vector<size_t> char_at;  // UTF-16 index -> char index
        for (size_t i = 0; i < text.chars.size(); ++i) {
            const auto c = static_cast<UChar32>(text.chars[i].code);
            s.append(c);
            char_at.insert(char_at.end(), static_cast<size_t>(U16_LENGTH(c)), i);
        }
        // The sentinel maps a match ending at the text's end to chars.size().
        char_at.push_back(text.chars.size());
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(m_regex->matcher(s, status));
        // If the matcher cannot be created, nothing is replaced.
        if (U_FAILURE(status)) return out;
        while (matcher->find(status) && U_SUCCESS(status)) {
            const int32_t b = matcher->start(status), e = matcher->end(status);
            if (U_FAILURE(status)) break;
            // Empty matches are skipped so that every span covers at least one char.
            if (e > b)
                out.push_back({char_at[static_cast<size_t>(b)], char_at[static_cast<size_t>(e)]});
        }
        return out;
    }

    // Only one of these is used: m_regex when set, otherwise m_literal.
    std::u32string m_literal;
    std::unique_ptr<icu::RegexPattern> m_regex;
    std::u32string m_content;
};

class SequenceNormalizer final : public Normalizer {
public:
    explicit SequenceNormalizer(std::vector<std::unique_ptr<Normalizer>> parts)
        : m_parts(std::move(parts)) {}
    void apply(NormalizedText& text) const override {
        for (const auto& part : m_parts) part->apply(text);
    }

private:
    std::vector<std::unique_ptr<Normalizer>> m_parts;
};

// Invalid bytes become U+FFFD, as in from_utf8.
std::u32string to_u32(const std::string& utf8) {
    std::u32string out;
    for (const auto& c : NormalizedText::from_utf8(utf8).chars) out.push_back(c.code);
    return out;
}

std::unexpected<std::string> bad(const std::string& what) {
    return error("tokenizer: bad normalizer: " + what);
}

}  // namespace

Result<std::unique_ptr<Normalizer>> make_normalizer(const nlohmann::json& value) {
    // A missing or non-string type reads as "(none)" and ends at the unsupported error.
    const std::string type = fields::type_of(value);
    if (type == "BertNormalizer") {
        BertOptions o;
        auto clean = fields::boolean(value, "clean_text", true);
        auto chinese = fields::boolean(value, "handle_chinese_chars", true);
        auto lower = fields::boolean(value, "lowercase", true);
        // Missing or null options take their defaults; a value of the wrong type is rejected.
        if (!clean || !chinese || !lower) return bad("BertNormalizer options must be booleans");
        // With {"lowercase": false, "strip_accents": null}, accents are kept.
        auto accents = fields::boolean(value, "strip_accents", *lower);  // null follows lowercase
        if (!accents) return bad("BertNormalizer options must be booleans");
        o.clean_text = *clean;
        o.handle_chinese_chars = *chinese;
        o.lowercase = *lower;
        o.strip_accents = *accents;
        return std::make_unique<BertNormalizer>(o);
    }
    if (type == "Lowercase") return std::make_unique<FunctionNormalizer>(lowercase);
    if (type == "StripAccents") return std::make_unique<FunctionNormalizer>(strip_accents);
    if (type == "NFD" || type == "NFKD" || type == "NFC" || type == "NFKC") {
        const icu::Normalizer2* form = form_instance(type);
        if (!form) return bad("Unicode data for " + type + " unavailable");
        return std::make_unique<UnicodeNormalizer>(form);
    }
    if (type == "Strip") {
        auto left = fields::boolean(value, "strip_left", true);
        auto right = fields::boolean(value, "strip_right", true);
        if (!left || !right) return bad("Strip options must be booleans");
        return std::make_unique<StripNormalizer>(*left, *right);
    }
    if (type == "Replace") {
        // A missing content means "", so matches are deleted.
        auto content = fields::string(value, "content", "");
        const nlohmann::json* pattern = fields::find(value, "pattern");
        if (!content || !pattern) return bad("Replace needs a pattern and a content text");
        // A non-empty String takes precedence; an empty or missing one falls through to Regex.
        if (auto literal = fields::string(*pattern, "String", ""); literal && !literal->empty())
            return std::make_unique<ReplaceNormalizer>(to_u32(*literal), nullptr, to_u32(*content));
        auto regex = fields::string(*pattern, "Regex", "");
        if (!regex || regex->empty()) return bad("Replace pattern must be a String or a Regex");
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*regex), 0, where, status));
        if (U_FAILURE(status)) return bad("Replace regex does not compile: " + *regex);
        return std::make_unique<ReplaceNormalizer>(std::u32string{}, std::move(compiled),
                                                   to_u32(*content));
    }
    if (type == "Sequence") {
        const nlohmann::json* list = fields::find(value, "normalizers");
        if (!list || !list->is_array()) return bad("Sequence needs a normalizers list");
        std::vector<std::unique_ptr<Normalizer>> parts;
        // TRY returns the first failing item's error, so one bad entry rejects the whole list;
        // nested sequences recurse.
        for (const auto& item : *list) parts.push_back(TRY(make_normalizer(item)));
        return std::make_unique<SequenceNormalizer>(std::move(parts));
    }
    return error("tokenizer: unsupported normalizer " + type);
}

void bert_normalize(NormalizedText& text) {
    // Every option is on: cleaning, CJK padding, accent stripping and lower case.
    bert(text, BertOptions{});
}

}  // namespace ml::tokenizers
