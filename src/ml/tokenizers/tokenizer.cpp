// tokenizer.json: added tokens are cut out of the raw text first; the rest is normalised (and
// searched again for added tokens that match normalised), pre-tokenised and split into
// WordPiece pieces; the post-processor adds the special tokens; then truncation and padding.
#include "ml/tokenizers/tokenizer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>

#include "ml/tokenizers/components.h"
#include "ml/tokenizers/json_fields.h"
#include "ml/tokenizers/wordpiece.h"

namespace ml::tokenizers {
namespace {

// One added_tokens entry. After load, an entry with `normalized` set, when the file has a
// normalizer, holds its normalized content, because it is compared against normalized text.
struct AddedToken {
    std::u32string content;  // as matched: normalised when `normalized`
    int64_t id = 0;
    // Refuses a match when the char just before or just after it in the whole text is a word char.
    bool single_word = false;
    // On a match, the matched span is widened backward over whitespace, but never past the end of
    // the previous segment.
    bool lstrip = false;
    // On a match, the matched span is widened forward over whitespace, up to the end of the span
    // being searched.
    bool rstrip = false;
    bool normalized = false;
};

// Added tokens by their first char, longest first.
using AddedIndex = std::unordered_map<char32_t, std::vector<const AddedToken*>>;

struct Token {
    int64_t id;
    std::pair<size_t, size_t> offsets;
};

// A stretch of text, or one added token (id >= 0).
struct Segment {
    Span span;
    // -1 for plain text still to be normalized and encoded.
    int64_t id;
};

// One item of the single-sequence template; its type_id goes on every entry the item emits.
struct TemplateItem {
    std::vector<int64_t> special_ids;  // empty: the sequence itself
    int64_t type_id = 0;
};

// `fixed` sets the target length; without it the encoding's own length is the target. `multiple`
// (0 means off) then rounds the target up, and `left` puts the pad entries in front.
struct Padding {
    std::optional<size_t> fixed;
    size_t multiple = 0;
    bool left = false;
    int64_t pad_id = 0;
    int64_t pad_type_id = 0;
};

struct Truncation {
    // Counts the post-processor's special tokens too: encode keeps at most max_length minus
    // added_special text tokens.
    size_t max_length = 0;
    bool left = false;
};

std::u32string to_u32(const NormalizedText& text) {
    std::u32string out;
    out.reserve(text.chars.size());
    for (const auto& c : text.chars) out.push_back(c.code);
    return out;
}

std::unexpected<std::string> bad(const std::string& section, const std::string& what) {
    return error("tokenizer: bad " + section + ": " + what);
}

// Depth of brackets outside strings, read before the parser allocates anything.
bool nesting_within(std::string_view json, size_t limit) {
    // Only bracket depth is bounded here; malformed JSON still reaches the parser, which rejects
    // it. Example: 100 '[' with a limit of 64 fail at the 65th.
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // A backslash skips the next byte, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

// Filled once by load and only read afterwards. raw_index and normalized_index hold pointers into
// `added`, so `added` must not grow or be reordered once the indexes are built.
struct Tokenizer::Impl {
    std::vector<AddedToken> added;
    AddedIndex raw_index;
    AddedIndex normalized_index;
    std::unordered_map<std::string, int64_t> added_ids;  // content as written
    std::unique_ptr<Normalizer> normalizer;
    std::unique_ptr<PreTokenizer> pre_tokenizer;

    std::unordered_map<std::string, int64_t> vocab;
    int64_t unk_id = 0;
    std::string prefix = "##";
    size_t max_chars = 100;
    // Byte length of the longest vocabulary key, at least 1, handed to wordpiece_split.
    size_t longest = 1;

    std::vector<TemplateItem> single;  // empty without a post-processor
    // Number of special ids the template emits, summed by load_post and subtracted from the
    // truncation length.
    size_t added_special = 0;
    std::optional<Truncation> truncation;
    std::optional<Padding> padding;

    Result<void> load(const nlohmann::json& root, const Limits& limits);
    Result<void> load_added(const nlohmann::json& list);
    Result<void> load_model(const nlohmann::json& model, const Limits& limits);
    Result<void> load_post(const nlohmann::json& post);
    Result<void> load_truncation(const nlohmann::json& value);
    Result<void> load_padding(const nlohmann::json& value, const Limits& limits);

    void split_added(const NormalizedText& text, Span span, const AddedIndex& index,
                     std::vector<Segment>& out) const;
    void encode_words(const NormalizedText& text, Span span, std::vector<Token>& out) const;
    void encode_piece(const NormalizedText& text, Span piece, std::vector<Token>& out) const;
    std::vector<Token> encode_text(std::string_view text) const;
};

// Order matters. The model comes first and the added tokens before the post-processor, because
// load_post looks special names up in both. The normalizer must exist before the added token
// contents are normalized below. The first failing section returns its error.
Result<void> Tokenizer::Impl::load(const nlohmann::json& root, const Limits& limits) {
    if (!root.is_object()) return error("tokenizer: the file is not a JSON object");
    if (const auto* model = fields::find(root, "model"))
        TRY(load_model(*model, limits));
    else
        return error("tokenizer: the file has no model");
    if (const auto* list = fields::find(root, "added_tokens")) TRY(load_added(*list));
    if (const auto* n = fields::find(root, "normalizer")) normalizer = TRY(make_normalizer(*n));
    if (const auto* p = fields::find(root, "pre_tokenizer"))
        pre_tokenizer = TRY(make_pre_tokenizer(*p));
    if (const auto* post = fields::find(root, "post_processor")) TRY(load_post(*post));
    if (const auto* t = fields::find(root, "truncation")) TRY(load_truncation(*t));
    if (const auto* p = fields::find(root, "padding")) TRY(load_padding(*p, limits));

    // Only tokens flagged normalized go through the normalizer; their chars get zero offsets
    // because only the code points are kept.
    for (AddedToken& token : added) {
        if (token.normalized && normalizer) {
            NormalizedText t;
            for (char32_t c : token.content) t.chars.push_back({c, 0, 0});
            normalizer->apply(t);
            token.content = to_u32(t);
        }
    }
    for (const AddedToken& token : added) {
        // A content the normalizer reduced to nothing is never indexed, so it can never match.
        if (token.content.empty()) continue;
        // A normalized token in a file without a normalizer is matched against the raw text.
        AddedIndex& index = token.normalized && normalizer ? normalized_index : raw_index;
        index[token.content[0]].push_back(&token);
    }
    // Sorting each first-char list longest first makes split_added take the longest token that
    // matches at a position, and stable_sort keeps file order among equal lengths. Example: given
    // "<X>" and "<X>Y", "<X>Y" is tried first.
    for (AddedIndex* index : {&raw_index, &normalized_index})
        for (auto& [first, list] : *index)
            std::stable_sort(list.begin(), list.end(),
                             [](const AddedToken* a, const AddedToken* b) {
                                 return a->content.size() > b->content.size();
                             });
    return {};
}

// Appends each entry to `added` in file order. The content must be non-empty text, the id must be
// present and unsigned, and special must be a boolean; normalized defaults to the opposite of
// special. A repeated content overwrites its added_ids entry, while both entries stay in `added`.
Result<void> Tokenizer::Impl::load_added(const nlohmann::json& list) {
    if (!list.is_array()) return bad("added_tokens", "not a list");
    added.reserve(list.size());
    for (const auto& item : list) {
        AddedToken token;
        auto content = fields::string(item, "content", "");
        auto id = fields::unsigned_integer(item, "id", 0);
        auto special = fields::boolean(item, "special", false);
        // fields::unsigned_integer falls back to 0 when "id" is absent, so the key's presence is
        // checked on its own.
        if (!content || content->empty() || !id || !fields::find(item, "id") || !special)
            return bad("added_tokens", "each needs an id, a content text and boolean flags");
        auto single_word = fields::boolean(item, "single_word", false);
        auto lstrip = fields::boolean(item, "lstrip", false);
        auto rstrip = fields::boolean(item, "rstrip", false);
        auto normalized = fields::boolean(item, "normalized", !*special);
        if (!single_word || !lstrip || !rstrip || !normalized)
            return bad("added_tokens", "flags must be booleans");
        token.id = static_cast<int64_t>(*id);
        for (const auto& c : NormalizedText::from_utf8(*content).chars)
            token.content.push_back(c.code);
        token.single_word = *single_word;
        token.lstrip = *lstrip;
        token.rstrip = *rstrip;
        token.normalized = *normalized;
        // Keyed by the content as written, before normalization, which is what token_id and the
        // post-processor look up.
        added_ids[*content] = token.id;
        added.push_back(std::move(token));
    }
    return {};
}

// Accepts only WordPiece. The vocabulary size is checked against the limit before reserving, and
// each id must be an unsigned JSON number. Option defaults are "[UNK]", "##" and 100, and the
// unknown token must itself be in the vocabulary, so unk_id is always a real id.
Result<void> Tokenizer::Impl::load_model(const nlohmann::json& model, const Limits& limits) {
    const std::string type = fields::type_of(model);
    if (type != "WordPiece") return error("tokenizer: unsupported model " + type);
    const nlohmann::json* words = fields::find(model, "vocab");
    if (!words || !words->is_object()) return bad("model", "the vocabulary is not a map");
    if (words->size() > limits.max_vocabulary)
        return bad("model", "vocabulary of " + std::to_string(words->size()) + " entries exceeds " +
                                std::to_string(limits.max_vocabulary));
    vocab.reserve(words->size());
    for (auto it = words->begin(); it != words->end(); ++it) {
        if (!it.value().is_number_unsigned()) return bad("model", "ids must be whole numbers");
        vocab.emplace(it.key(), it.value().get<int64_t>());
        // Example: keys "a", "##ing" and "meeting" leave longest at 7.
        longest = std::max(longest, it.key().size());
    }
    auto unk = fields::string(model, "unk_token", "[UNK]");
    auto prefix_text = fields::string(model, "continuing_subword_prefix", "##");
    auto chars = fields::unsigned_integer(model, "max_input_chars_per_word", 100);
    if (!unk || !prefix_text || !chars) return bad("model", "WordPiece options of the wrong type");
    auto found = vocab.find(*unk);
    if (found == vocab.end()) return bad("model", "the unknown token " + *unk + " is missing");
    unk_id = found->second;
    prefix = *prefix_text;
    max_chars = static_cast<size_t>(*chars);
    return {};
}

// Builds `single` and `added_special`; lookup prefers an added token over a vocabulary entry of
// the same text.
Result<void> Tokenizer::Impl::load_post(const nlohmann::json& post) {
    const std::string type = fields::type_of(post);
    auto lookup = [this](const std::string& token) -> std::optional<int64_t> {
        if (auto it = added_ids.find(token); it != added_ids.end()) return it->second;
        if (auto it = vocab.find(token); it != vocab.end()) return it->second;
        return std::nullopt;
    };
    // Reads only the ids of "cls" and "sep", each a [token, id] pair, and builds [CLS] sequence
    // [SEP], all with type id 0.
    if (type == "BertProcessing") {
        auto pair_id = [&](const char* key) -> Result<int64_t> {
            const nlohmann::json* v = fields::find(post, key);
            if (!v || !v->is_array() || v->size() != 2 || !(*v)[1].is_number_unsigned())
                return bad("post_processor", std::string(key) + " must be [token, id]");
            return (*v)[1].get<int64_t>();
        };
        const int64_t cls = TRY(pair_id("cls"));
        const int64_t sep = TRY(pair_id("sep"));
        single = {{{cls}, 0}, {{}, 0}, {{sep}, 0}};
        added_special = 2;
        return {};
    }
    if (type != "TemplateProcessing") return error("tokenizer: unsupported post_processor " + type);
    // Only the "single" template is read. A SpecialToken takes its ids, possibly several, from the
    // special_tokens map when listed there, and otherwise the one id its name resolves to. A
    // Sequence item only sets the type id. An empty "single" list leaves `single` empty, so encode
    // acts as if there were no post-processor.
    const nlohmann::json* items = fields::find(post, "single");
    if (!items || !items->is_array()) return bad("post_processor", "no single template");
    const nlohmann::json* specials = fields::find(post, "special_tokens");
    for (const auto& item : *items) {
        TemplateItem t;
        if (const auto* s = fields::find(item, "SpecialToken")) {
            auto name = fields::string(*s, "id", "");
            auto type_id = fields::unsigned_integer(*s, "type_id", 0);
            if (!name || !type_id) return bad("post_processor", "bad SpecialToken");
            if (const auto* entry = specials ? fields::find(*specials, name->c_str()) : nullptr) {
                const auto* ids = fields::find(*entry, "ids");
                if (!ids || !ids->is_array()) return bad("post_processor", "bad special token ids");
                for (const auto& id : *ids) {
                    if (!id.is_number_unsigned()) return bad("post_processor", "bad token id");
                    t.special_ids.push_back(id.get<int64_t>());
                }
            } else if (auto id = lookup(*name)) {
                t.special_ids.push_back(*id);
            } else {
                return bad("post_processor", "unknown special token " + *name);
            }
            if (t.special_ids.empty()) return bad("post_processor", "empty special token");
            t.type_id = static_cast<int64_t>(*type_id);
            // Example: [CLS] and [SEP] with one id each give added_special 2.
            added_special += t.special_ids.size();
        } else if (const auto* seq = fields::find(item, "Sequence")) {
            auto type_id = fields::unsigned_integer(*seq, "type_id", 0);
            if (!type_id) return bad("post_processor", "bad Sequence");
            t.type_id = static_cast<int64_t>(*type_id);
        } else {
            return bad("post_processor", "template items are SpecialToken or Sequence");
        }
        single.push_back(std::move(t));
    }
    return {};
}

// Reads only max_length (default 512) and direction (default Right); keys such as strategy and
// stride are never looked at.
Result<void> Tokenizer::Impl::load_truncation(const nlohmann::json& value) {
    auto max_length = fields::unsigned_integer(value, "max_length", 512);
    auto direction = fields::string(value, "direction", "Right");
    if (!max_length || !direction || (*direction != "Right" && *direction != "Left"))
        return bad("truncation", "max_length and direction (Left or Right) expected");
    truncation = Truncation{static_cast<size_t>(*max_length), *direction == "Left"};
    return {};
}

// A "strategy" object must carry "Fixed", capped by max_padded_length, and a string must be
// "BatchLongest"; with no strategy there is no fixed length. pad_to_multiple_of has the same cap,
// and every number must be unsigned.
Result<void> Tokenizer::Impl::load_padding(const nlohmann::json& value, const Limits& limits) {
    Padding p;
    const nlohmann::json* strategy = fields::find(value, "strategy");
    if (strategy && strategy->is_object()) {
        auto fixed = fields::unsigned_integer(*strategy, "Fixed", 0);
        if (!fixed || !fields::find(*strategy, "Fixed"))
            return bad("padding", "strategy must be BatchLongest or {Fixed: n}");
        if (*fixed > limits.max_padded_length)
            return bad("padding", "fixed length " + std::to_string(*fixed) + " is too large");
        p.fixed = static_cast<size_t>(*fixed);
    } else if (strategy && (!strategy->is_string() || *strategy != "BatchLongest")) {
        return bad("padding", "strategy must be BatchLongest or {Fixed: n}");
    }
    auto direction = fields::string(value, "direction", "Right");
    auto multiple = fields::unsigned_integer(value, "pad_to_multiple_of", 0);
    auto pad_id = fields::unsigned_integer(value, "pad_id", 0);
    auto pad_type_id = fields::unsigned_integer(value, "pad_type_id", 0);
    if (!direction || (*direction != "Right" && *direction != "Left") || !multiple || !pad_id ||
        !pad_type_id || *multiple > limits.max_padded_length)
        return bad("padding", "direction, pad_to_multiple_of, pad_id or pad_type_id invalid");
    p.left = *direction == "Left";
    p.multiple = static_cast<size_t>(*multiple);
    p.pad_id = static_cast<int64_t>(*pad_id);
    p.pad_type_id = static_cast<int64_t>(*pad_type_id);
    padding = p;
    return {};
}

// Walks the span once, left to right. At each char the index yields only the tokens starting with
// that char, longest first, so comparison starts at the second char. The first token that fits in
// the span, matches and passes the single_word test wins. Text between matches is emitted with id
// -1, and scanning resumes after the match, so matches never overlap.
void Tokenizer::Impl::split_added(const NormalizedText& text, Span span, const AddedIndex& index,
                                  std::vector<Segment>& out) const {
    const auto& c = text.chars;
    size_t gap = span.begin;
    for (size_t i = span.begin; i < span.end;) {
        const AddedToken* hit = nullptr;
        if (auto it = index.find(c[i].code); it != index.end()) {
            for (const AddedToken* token : it->second) {
                const size_t n = token->content.size();
                if (i + n > span.end) continue;
                bool same = true;
                for (size_t k = 1; k < n && same; ++k) same = c[i + k].code == token->content[k];
                if (!same) continue;
                // This neighbour test reads the whole text rather than just the span.
                if (token->single_word && ((i > 0 && is_word_char(c[i - 1].code)) ||
                                           (i + n < c.size() && is_word_char(c[i + n].code))))
                    continue;
                hit = token;
                break;
            }
        }
        if (!hit) {
            ++i;
            continue;
        }
        size_t begin = i, end = i + hit->content.size();
        // Widening stops at `gap`, so it never takes chars from an earlier segment. Example: "ab
        // <X>  b" with both flags matches at 3 and widens to 2..8, giving segments 0..2, the token
        // 2..8 and then 8..9.
        if (hit->lstrip)
            while (begin > gap && is_whitespace(c[begin - 1].code)) --begin;
        if (hit->rstrip)
            while (end < span.end && is_whitespace(c[end].code)) ++end;
        if (begin > gap) out.push_back({{gap, begin}, -1});
        out.push_back({{begin, end}, hit->id});
        gap = i = end;
    }
    if (span.end > gap) out.push_back({{gap, span.end}, -1});
}

// Precondition: the piece holds at least one char, since its last char is read. `whole` runs from
// the first char's begin to the last char's end and is the offset whenever the piece becomes a
// single unk_id.
void Tokenizer::Impl::encode_piece(const NormalizedText& text, Span piece,
                                   std::vector<Token>& out) const {
    const auto& c = text.chars;
    const std::pair<size_t, size_t> whole{c[piece.begin].begin, c[piece.end - 1].end};
    // The limit counts chars, not bytes: 101 'a' give one [UNK], while 100 'a' go on to be split.
    if (piece.end - piece.begin > max_chars) {
        out.push_back({unk_id, whole});
        return;
    }
    std::string word;
    // char_of_byte maps each byte of the UTF-8 `word` to its char index. The piece.end sentinel
    // lets a WordPiece ending at word.size() map back to piece.end, so `last` is the final char.
    std::vector<size_t> char_of_byte;
    for (size_t i = piece.begin; i < piece.end; ++i) {
        const size_t before = word.size();
        append_utf8(word, c[i].code);
        char_of_byte.insert(char_of_byte.end(), word.size() - before, i);
    }
    char_of_byte.push_back(piece.end);
    std::string key;
    // The callback puts `prefix` in front of continuation candidates before looking them up; `key`
    // is reused for every candidate. When no split is found, the whole piece becomes unk_id.
    auto pieces = wordpiece_split(
        word, longest,
        [&](std::string_view candidate, bool continuation) -> std::optional<long long> {
            key.assign(continuation ? prefix : std::string());
            key.append(candidate);
            auto it = vocab.find(key);
            if (it == vocab.end()) return std::nullopt;
            return it->second;
        });
    if (!pieces) {
        out.push_back({unk_id, whole});
        return;
    }
    for (const WordPiece& p : *pieces) {
        // p.begin and p.end are byte positions in `word`; char_of_byte[p.end] is one past the
        // piece's last char, hence the minus one.
        const size_t first = char_of_byte[p.begin], last = char_of_byte[p.end] - 1;
        out.push_back({p.id, {c[first].begin, c[last].end}});
    }
}

// Without a pre-tokenizer the whole span is one piece; empty pieces are skipped to meet
// encode_piece's precondition.
void Tokenizer::Impl::encode_words(const NormalizedText& text, Span span,
                                   std::vector<Token>& out) const {
    std::vector<Span> pieces{span};
    if (pre_tokenizer) pre_tokenizer->split(text, pieces);
    for (const Span& piece : pieces)
        if (piece.end > piece.begin) encode_piece(text, piece, out);
}

// Added tokens are searched in two passes. Matches in the raw text are emitted directly, and each
// stretch between them is sliced, normalized and searched again with the normalized index before
// it is pre-tokenized and encoded. Second-pass offsets come from part.chars, so they point into
// the input only while slice and the normalizer keep each char's original byte range, which the
// offsets test checks.
std::vector<Token> Tokenizer::Impl::encode_text(std::string_view input) const {
    const NormalizedText raw = NormalizedText::from_utf8(input);
    std::vector<Segment> segments;
    split_added(raw, {0, raw.chars.size()}, raw_index, segments);
    std::vector<Token> tokens;
    for (const Segment& segment : segments) {
        if (segment.id >= 0) {
            tokens.push_back(
                {segment.id,
                 {raw.chars[segment.span.begin].begin, raw.chars[segment.span.end - 1].end}});
            continue;
        }
        NormalizedText part = raw.slice(segment.span.begin, segment.span.end);
        if (normalizer) normalizer->apply(part);
        std::vector<Segment> inner;
        split_added(part, {0, part.chars.size()}, normalized_index, inner);
        for (const Segment& s : inner) {
            if (s.id >= 0)
                tokens.push_back(
                    {s.id, {part.chars[s.span.begin].begin, part.chars[s.span.end - 1].end}});
            else
                encode_words(part, s.span, tokens);
        }
    }
    return tokens;
}

// Defining the destructor and moves here, where Impl is complete, is what lets the header hold a
// unique_ptr to an incomplete Impl.
Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;

// The size is checked before the file is read into memory, and a read that fails other than at end
// of file is an error. from_json checks the size again for callers that pass text directly.
Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path, const Limits& limits) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return error("tokenizer: cannot read " + path.string() + ": " + ec.message());
    if (size > limits.max_file_bytes)
        return error("tokenizer: file too large (" + std::to_string(size) + " bytes)");
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return error("tokenizer: cannot read " + path.string());
    return from_json(text, limits);
}

// Size and bracket depth are checked before parsing. The non-throwing parse marks bad input as
// discarded instead of raising an exception.
Result<Tokenizer> Tokenizer::from_json(std::string_view json, const Limits& limits) {
    if (json.size() > limits.max_file_bytes)
        return error("tokenizer: file too large (" + std::to_string(json.size()) + " bytes)");
    if (!nesting_within(json, limits.max_nesting))
        return error("tokenizer: nested deeper than " + std::to_string(limits.max_nesting));
    const nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded()) return error("tokenizer: the file is not valid JSON");
    auto impl = std::make_unique<Impl>();
    TRY(impl->load(root, limits));
    return Tokenizer(std::move(impl));
}

// Added tokens are matched by their content as written and win over a vocabulary entry with the
// same text.
std::optional<int64_t> Tokenizer::token_id(std::string_view token) const {
    const std::string key(token);
    if (auto it = m_impl->added_ids.find(key); it != m_impl->added_ids.end()) return it->second;
    if (auto it = m_impl->vocab.find(key); it != m_impl->vocab.end()) return it->second;
    return std::nullopt;
}

// Encodes the text, truncates it to leave room for the template's special tokens, applies the
// template, then pads. Example: max_length 4 with two specials leaves room 2, so Left truncation
// of "one two three four" keeps "three four".
Encoding Tokenizer::encode(std::string_view text) const {
    const Impl& m = *m_impl;
    std::vector<Token> tokens = m.encode_text(text);
    if (m.truncation) {
        // When the specials alone reach max_length, room is 0 instead of wrapping, and every text
        // token is dropped.
        const size_t room = m.truncation->max_length > m.added_special
                                ? m.truncation->max_length - m.added_special
                                : 0;
        if (tokens.size() > room) {
            if (m.truncation->left)
                tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(room));
            else
                tokens.resize(room);
        }
    }
    Encoding e;
    auto push = [&e](int64_t id, int64_t type, std::pair<size_t, size_t> offsets, int64_t mask) {
        e.ids.push_back(id);
        e.type_ids.push_back(type);
        e.offsets.push_back(offsets);
        e.attention_mask.push_back(mask);
    };
    if (m.single.empty()) {
        for (const Token& t : tokens) push(t.id, 0, t.offsets, 1);
    } else {
        for (const TemplateItem& item : m.single) {
            if (item.special_ids.empty())
                for (const Token& t : tokens) push(t.id, item.type_id, t.offsets, 1);
            // Special ids get offsets (0, 0); a Sequence item has no ids, so this loop adds
            // nothing for it.
            for (int64_t id : item.special_ids) push(id, item.type_id, {0, 0}, 1);
        }
    }
    if (m.padding) {
        size_t target = m.padding->fixed.value_or(e.ids.size());
        // Padding never shortens. A fixed length below the current size is raised to that size,
        // which also keeps `extra` from underflowing. Example: 4 ids with multiple 8 give target 8
        // and 4 pad entries.
        target = std::max(target, e.ids.size());
        if (m.padding->multiple > 0 && target % m.padding->multiple != 0)
            target += m.padding->multiple - target % m.padding->multiple;
        const size_t extra = target - e.ids.size();
        // Generic lambda, so one helper pads all four vectors with their own element types; pad
        // entries get mask 0.
        auto pad = [extra]<class T>(std::vector<T>& v, T value, bool left) {
            v.insert(left ? v.begin() : v.end(), extra, value);
        };
        const bool left = m.padding->left;
        pad(e.ids, m.padding->pad_id, left);
        pad(e.type_ids, m.padding->pad_type_id, left);
        pad(e.attention_mask, int64_t{0}, left);
        pad(e.offsets, std::pair<size_t, size_t>{0, 0}, left);
    }
    return e;
}

}  // namespace ml::tokenizers
