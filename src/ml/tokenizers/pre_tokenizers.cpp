// Pre-tokenizers: each cuts the pieces it is given into smaller pieces of the same text.
#include "ml/tokenizers/components.h"
#include "ml/tokenizers/json_fields.h"

namespace ml::tokenizers {
namespace {

// How split_on treats each delimiter match: Removed drops it, Isolated makes it a piece of its
// own, MergedWithPrevious ends the piece before it and MergedWithNext starts the piece after it.
// Contiguous isolates like Isolated but always joins touching delimiters into one match, whatever
// `runs` says.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// Cuts `piece` at the chars `is_delimiter` picks out, treating them as `behavior` says.
// With `runs`, consecutive delimiters form one match.
template <class Predicate>
void split_on(const NormalizedText& text, Span piece, Predicate is_delimiter, Behavior behavior,
              bool runs, std::vector<Span>& out) {
    // Matches are gathered first, in order, as half-open char ranges; a delimiter right after the
    // previous match extends that match when joining applies. Example: "a?!b" with Contiguous
    // gives one match {1,3}, while Isolated without runs gives {1,2} and {2,3}.
    std::vector<Span> matches;
    for (size_t i = piece.begin; i < piece.end; ++i) {
        if (!is_delimiter(text.chars[i].code)) continue;
        const bool join = (runs || behavior == Behavior::Contiguous) && !matches.empty() &&
                          matches.back().end == i;
        if (join)
            matches.back().end = i + 1;
        else
            matches.push_back({i, i + 1});
    }
    // Cuts start at the piece start, and the lambda keeps them strictly increasing, so a match at
    // the piece start or two touching matches never make an empty piece. Example: Isolated on
    // "a!!b" (0..4) calls cut(1), cut(2), cut(2) (skipped), cut(3), then cut(4) at the end, giving
    // a, !, !, b.
    std::vector<size_t> cuts{piece.begin};
    auto cut = [&cuts](size_t at) {
        if (at > cuts.back()) cuts.push_back(at);
    };
    // `gap` is the end of the previous match; only Removed reads it, to emit the text between
    // delimiters, and it skips the empty stretch between touching matches.
    size_t gap = piece.begin;
    for (const Span& m : matches) {
        switch (behavior) {
            case Behavior::Removed:
                if (m.begin > gap) out.push_back({gap, m.begin});
                break;
            case Behavior::Isolated:
            case Behavior::Contiguous:
                cut(m.begin);
                cut(m.end);
                break;
            // Example: "a!b!c" with matches {1,2} and {3,4} cuts at 2 and 4, giving "a!", "b!",
            // "c".
            case Behavior::MergedWithPrevious:
                cut(m.end);
                break;
            // Example: "a!b!c" cuts at 1 and 3, giving "a", "!b", "!c".
            case Behavior::MergedWithNext:
                cut(m.begin);
                break;
        }
        gap = m.end;
    }
    // Removed has already written its pieces, so only the tail after the last delimiter is left. A
    // piece with no delimiters comes out whole, and one made only of delimiters yields nothing.
    if (behavior == Behavior::Removed) {
        if (piece.end > gap) out.push_back({gap, piece.end});
        return;
    }
    // The closing cut is skipped for an empty piece, so `cuts` keeps one entry and no piece is
    // written.
    cut(piece.end);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) out.push_back({cuts[i], cuts[i + 1]});
}

// Runs `each` on every piece in order into a fresh vector that then replaces `pieces`, so the list
// being walked is never edited during the walk.
template <class Each>
void for_pieces(std::vector<Span>& pieces, Each each) {
    std::vector<Span> out;
    out.reserve(pieces.size() * 2);
    for (const Span& p : pieces) each(p, out);
    pieces = std::move(out);
}

// Drops whitespace first, then cuts each word so that every punctuation char is a piece of its
// own; runs are off, so "!!!" yields three pieces.
class BertPre final : public PreTokenizer {
public:
    void split(const NormalizedText& text, std::vector<Span>& pieces) const override {
        for_pieces(pieces, [&](Span p, std::vector<Span>& out) {
            std::vector<Span> words;
            split_on(text, p, is_whitespace, Behavior::Removed, false, words);
            for (Span w : words)
                split_on(text, w, is_bert_punctuation, Behavior::Isolated, false, out);
        });
    }
};

class WhitespaceSplitPre final : public PreTokenizer {
public:
    void split(const NormalizedText& text, std::vector<Span>& pieces) const override {
        for_pieces(pieces, [&](Span p, std::vector<Span>& out) {
            split_on(text, p, is_whitespace, Behavior::Removed, false, out);
        });
    }
};

// Runs of word chars, and runs of chars that are neither word chars nor whitespace.
class WhitespacePre final : public PreTokenizer {
public:
    // `kind` starts at -1 for each piece, so the first char of a piece, and the first char after
    // whitespace, always opens a new span; out.back() is therefore always a span pushed for this
    // same piece. Example: "hello!? wörld" gives "hello", "!?", "wörld".
    void split(const NormalizedText& text, std::vector<Span>& pieces) const override {
        for_pieces(pieces, [&](Span p, std::vector<Span>& out) {
            int kind = -1;  // 0 word, 1 other
            for (size_t i = p.begin; i < p.end; ++i) {
                const char32_t c = text.chars[i].code;
                if (is_whitespace(c)) {
                    kind = -1;
                    continue;
                }
                const int k = is_word_char(c) ? 0 : 1;
                if (k == kind)
                    out.back().end = i + 1;
                else
                    out.push_back({i, i + 1});
                kind = k;
            }
        });
    }
};

class PunctuationPre final : public PreTokenizer {
public:
    explicit PunctuationPre(Behavior behavior) : m_behavior(behavior) {}
    void split(const NormalizedText& text, std::vector<Span>& pieces) const override {
        for_pieces(pieces, [&](Span p, std::vector<Span>& out) {
            split_on(text, p, is_bert_punctuation, m_behavior, false, out);
        });
    }

private:
    Behavior m_behavior;
};

// With individual_digits false, `runs` is true and a run of numeric chars becomes one isolated
// piece ("q2026x" gives q, 2026, x); with true, each digit stands alone.
class DigitsPre final : public PreTokenizer {
public:
    explicit DigitsPre(bool individual) : m_individual(individual) {}
    void split(const NormalizedText& text, std::vector<Span>& pieces) const override {
        for_pieces(pieces, [&](Span p, std::vector<Span>& out) {
            split_on(text, p, is_numeric, Behavior::Isolated, !m_individual, out);
        });
    }

private:
    bool m_individual;
};

// Applies each part in file order to the whole piece list, so each part refines what the parts
// before it produced; with no parts the pieces stay as they are.
class SequencePre final : public PreTokenizer {
public:
    explicit SequencePre(std::vector<std::unique_ptr<PreTokenizer>> parts)
        : m_parts(std::move(parts)) {}
    void split(const NormalizedText& text, std::vector<Span>& pieces) const override {
        for (const auto& part : m_parts) part->split(text, pieces);
    }

private:
    std::vector<std::unique_ptr<PreTokenizer>> m_parts;
};

std::unexpected<std::string> bad(const std::string& what) {
    return error("tokenizer: bad pre_tokenizer: " + what);
}

// A missing "behavior" key gives Isolated; a value that is not text, or any name outside the five
// listed, is an error.
Result<Behavior> behavior_of(const nlohmann::json& value) {
    auto name = fields::string(value, "behavior", "Isolated");
    if (!name) return bad("behavior must be a text");
    if (*name == "Removed") return Behavior::Removed;
    if (*name == "Isolated") return Behavior::Isolated;
    if (*name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
    if (*name == "MergedWithNext") return Behavior::MergedWithNext;
    if (*name == "Contiguous") return Behavior::Contiguous;
    return bad("unknown behavior " + *name);
}

}  // namespace

// Picks the class by the JSON "type". A Sequence builds its parts recursively and stops at the
// first error a part returns; any other type gives an unsupported error.
Result<std::unique_ptr<PreTokenizer>> make_pre_tokenizer(const nlohmann::json& value) {
    const std::string type = fields::type_of(value);
    if (type == "BertPreTokenizer") return std::make_unique<BertPre>();
    if (type == "Whitespace") return std::make_unique<WhitespacePre>();
    if (type == "WhitespaceSplit") return std::make_unique<WhitespaceSplitPre>();
    if (type == "Punctuation") return std::make_unique<PunctuationPre>(TRY(behavior_of(value)));
    if (type == "Digits") {
        auto individual = fields::boolean(value, "individual_digits", false);
        if (!individual) return bad("individual_digits must be a boolean");
        return std::make_unique<DigitsPre>(*individual);
    }
    if (type == "Sequence") {
        const nlohmann::json* list = fields::find(value, "pretokenizers");
        if (!list || !list->is_array()) return bad("Sequence needs a pretokenizers list");
        std::vector<std::unique_ptr<PreTokenizer>> parts;
        for (const auto& item : *list) parts.push_back(TRY(make_pre_tokenizer(item)));
        return std::make_unique<SequencePre>(std::move(parts));
    }
    return error("tokenizer: unsupported pre_tokenizer " + type);
}

std::vector<Span> bert_pre_tokenize(const NormalizedText& text) {
    std::vector<Span> pieces{{0, text.chars.size()}};
    BertPre().split(text, pieces);
    return pieces;
}

}  // namespace ml::tokenizers
