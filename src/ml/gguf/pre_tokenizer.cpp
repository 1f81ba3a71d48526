/*
 * Splits text into pre-tokenizer pieces with Oniguruma expressions chosen by name. `create` finds
 * the table entry whose alias list holds the name, initialises the library once per process, and
 * compiles each of the entry's expressions into a `Regex` that frees itself. `split` first cuts
 * the text into runs of valid UTF-8 and lone invalid bytes. Each expression then refines the valid
 * pieces in the order the entry lists them, so later expressions only ever see what earlier ones
 * produced. Invalid bytes pass through every step untouched, and the pieces always concatenate
 * back to the input.
 */
#include "ml/gguf/pre_tokenizer.h"

#include <oniguruma.h>

#include <mutex>
#include <utility>

namespace ml::gguf {
namespace {

// ref: the pre-tokenizer expressions of the tokenizer.json files these names stand for, as
// the reference engine adapts them (case-insensitive contractions spelled out, tekken's case
// classes written with ASCII ranges).
constexpr const char* kGpt2 =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S))";
constexpr const char* kQwen2 =
    R"((?:'[sS]|'[tT]|'[rR][eE]|'[vV][eE]|'[mM]|'[lL][lL]|'[dD])|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
constexpr const char* kLlama3 =
    R"((?:'[sS]|'[tT]|'[rR][eE]|'[vV][eE]|'[mM]|'[lL][lL]|'[dD])|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
constexpr const char* kTekken =
    R"([^\r\n\p{L}\p{N}]?((?=[\p{L}])([^a-z]))*((?=[\p{L}])([^A-Z]))+|[^\r\n\p{L}\p{N}]?((?=[\p{L}])([^a-z]))+((?=[\p{L}])([^A-Z]))*|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// One table entry: the aliases that select it, the expressions applied in listed order, and
// whether whole-word vocabulary hits skip the merges.
struct Definition {
    std::vector<std::string_view> names;
    std::vector<const char*> regexes;
    bool ignore_merges = false;
};

// Built once on first use as a function-local static, so every call returns the same table;
// `create` scans all of it and takes the last entry holding the name.
const std::vector<Definition>& definitions() {
    static const std::vector<Definition> table{
        {{"gpt-2", "gpt2", "mpt", "olmo", "jais"}, {kGpt2}},
        {{"qwen2", "stablelm2", "deepseek-r1-qwen"}, {kQwen2}},
        {{"llama3", "llama-bpe", "llama-v3", "dbrx", "smaug-bpe"}, {kLlama3}, true},
        {{"tekken"}, {kTekken}, true},
        {{"starcoder", "refact", "command-r", "smollm", "codeshell", "exaone"},
         {R"(\p{N})", kGpt2}},
        {{"deepseek-coder"},
         {"[\r\n]", R"(\s?\p{L}+)", R"(\s?\p{P}+)", "[一-龥ࠀ-一가-퟿]+", R"(\p{N})"}},
        {{"falcon"}, {R"([\p{P}\$\+<=>\^~\|`]+)", kGpt2, "[0-9][0-9][0-9]"}},
        {{"default"}, {R"([\p{P}\$\+<=>\^~\|]+)", kGpt2, R"(\p{N}+)", "[0-9][0-9][0-9]"}},
    };
    return table;
}

// Length of the valid UTF-8 sequence at `p`, or 0 when the bytes there are not one.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    // The lead byte fixes the length: below 0x80 is one byte, 110xxxxx is two, 1110xxxx is three,
    // 11110xxx is four. Continuation bytes and 0xF8 and above give 0.
    const unsigned char c = p[0];
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    // A sequence cut off by the end of the buffer is as invalid as a bad lead byte.
    if (len == 0 || len > left) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    // Example: C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length
    // is 2. The overlong C0 80 decodes to 0, below 0x80, and is rejected.
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    // Rejects overlong encodings, values past U+10FFFF, and UTF-16 surrogates, so every accepted
    // sequence is one Unicode scalar.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Byte offsets into the text being split, with `end` exclusive.
struct Piece {
    size_t begin, end;
};

}  // namespace

// Owns one compiled expression; `onig_free` runs only when `onig_new` stored a result.
struct PreTokenizer::Regex {
    regex_t* regex = nullptr;
    ~Regex() {
        if (regex) onig_free(regex);
    }
};

PreTokenizer::~PreTokenizer() = default;
PreTokenizer::PreTokenizer(PreTokenizer&&) noexcept = default;
PreTokenizer& PreTokenizer::operator=(PreTokenizer&&) noexcept = default;

Result<PreTokenizer> PreTokenizer::create(std::string_view name) {
    // `onig_initialize` must run once before any `onig_new`. The once flag covers every later
    // `create` on any thread.
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
    const Definition* definition = nullptr;
    // There is no early exit. Since the aliases in the table are distinct, at most one entry
    // matches.
    for (const auto& d : definitions())
        for (auto n : d.names)
            if (n == name) definition = &d;
    if (!definition) return error("pre-tokenizer: unknown type '" + std::string(name) + "'");
    PreTokenizer result;
    result.m_ignore_merges = definition->ignore_merges;
    for (const char* pattern : definition->regexes) {
        auto regex = std::make_unique<Regex>();
        OnigErrorInfo info;
        auto* start = reinterpret_cast<const OnigUChar*>(pattern);
        int rc =
            onig_new(&regex->regex, start, start + std::char_traits<char>::length(pattern),
                     ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8, ONIG_SYNTAX_PERL_NG, &info);
        if (rc != ONIG_NORMAL) {
            OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
            onig_error_code_to_str(message, rc, &info);
            // Returning here drops `result`. The expressions compiled so far are freed by their
            // `Regex` destructors.
            return error("pre-tokenizer: compile " + std::string(name) + ": " +
                         reinterpret_cast<const char*>(message));
        }
        result.m_regexes.push_back(std::move(regex));
    }
    return result;
}

std::vector<std::string> PreTokenizer::split(std::string_view text) const {
    auto* base = reinterpret_cast<const unsigned char*>(text.data());
    // Valid runs go through the expressions; each invalid byte stands alone.
    std::vector<Piece> pieces;
    std::vector<bool> valid;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        // Extends the current run while sequences decode, so a valid run becomes one piece however
        // long it is.
        while (i < text.size()) {
            size_t len = utf8_sequence(base + i, text.size() - i);
            if (len == 0) break;
            i += len;
        }
        if (i > start) {
            pieces.push_back({start, i});
            valid.push_back(true);
        }
        // When the run stopped early, the byte it stopped at is invalid and becomes a one-byte
        // piece. Decoding then resumes at the next byte.
        if (i < text.size() && utf8_sequence(base + i, text.size() - i) == 0) {
            pieces.push_back({i, i + 1});
            valid.push_back(false);
            ++i;
        }
    }

    // One match region is reused for every search. It is released with its contents once all
    // passes are done.
    OnigRegion* region = onig_region_new();
    for (const auto& regex : m_regexes) {
        std::vector<Piece> next;
        std::vector<bool> next_valid;
        for (size_t p = 0; p < pieces.size(); ++p) {
            // Invalid bytes are copied into the next pass as they are, because the expressions see
            // only well-formed UTF-8.
            if (!valid[p]) {
                next.push_back(pieces[p]);
                next_valid.push_back(false);
                continue;
            }
            const auto* begin = base + pieces[p].begin;
            const auto* end = base + pieces[p].end;
            const size_t length = pieces[p].end - pieces[p].begin;
            size_t emitted = 0, search = 0;
            auto emit = [&](size_t from, size_t to) {
                next.push_back({pieces[p].begin + from, pieces[p].begin + to});
                next_valid.push_back(true);
            };
            // The search covers the whole piece but starts at `search`, so lookaheads see the rest
            // of the piece and never look past it. For example, a 10-byte piece with matches at
            // 2..5 and 5..8 becomes the pieces 0..2, 2..5, 5..8 and 8..10.
            while (search < length) {
                int pos = onig_search(regex->regex, begin, end, begin + search, end, region,
                                      ONIG_OPTION_NONE);
                // A negative result ends the search. This covers no further match and any search
                // error alike.
                if (pos < 0) break;
                const auto match_begin = static_cast<size_t>(region->beg[0]);
                const auto match_end = static_cast<size_t>(region->end[0]);
                // An empty match would repeat forever at the same place. Moving ahead by one whole
                // character, or by one byte if the bytes there do not decode, keeps every restart
                // on a character boundary.
                if (match_end == match_begin) {  // an empty match: look again one character on
                    search = match_begin + std::max<size_t>(1, utf8_sequence(begin + match_begin,
                                                                             length - match_begin));
                    continue;
                }
                // Text skipped between the previous piece and this match becomes a piece of its
                // own, so no byte is lost.
                if (match_begin > emitted) emit(emitted, match_begin);
                emit(match_begin, match_end);
                emitted = search = match_end;
            }
            // The tail after the last match is kept. A piece with no match at all passes through
            // whole.
            if (emitted < length) emit(emitted, length);
        }
        pieces = std::move(next);
        valid = std::move(next_valid);
    }
    onig_region_free(region, 1);

    // Copies each range out of `text`, so the words stay valid after the caller's buffer goes
    // away.
    std::vector<std::string> words;
    words.reserve(pieces.size());
    for (const auto& piece : pieces)
        words.emplace_back(text.substr(piece.begin, piece.end - piece.begin));
    return words;
}

}  // namespace ml::gguf
