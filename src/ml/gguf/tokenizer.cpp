/*
 * Builds a tokenizer from GGUF metadata and converts between text and token ids for
 * SentencePiece-style, byte-level BPE and WordPiece vocabularies. from_gguf reads the tokens with
 * their scores and kinds, the BPE merges and pre-tokenizer, the special ids with per-model
 * defaults, the add flags and the end-of-generation set, then orders special tokens longest first.
 * tokenize cuts those special texts out of the input and hands the remaining stretches to the
 * routine for the model; piece and detokenize map ids back to bytes, undoing the space marker or
 * the byte-level character map.
 */
#include "ml/gguf/tokenizer.h"

#include <algorithm>
#include <array>
#include <list>

#include <fmt/format.h>

#include "ml/gguf/gguf_file.h"

namespace ml::gguf {
namespace {

// Texts of special tokens that end a turn in common vocabularies, in the order an end-of-turn
// token is looked for when the file declares none.
constexpr std::array<std::string_view, 8> kEndOfTurnTexts{
    "<|eot_id|>",
    "<|im_end|>",
    "<|end|>",
    "<end_of_turn>",
    "<|endoftext|>",
    "<EOT>",
    "_<EOT>",
    "<\xef\xbd\x9c"
    "end\xe2\x96\x81of\xe2\x96\x81sentence\xef\xbd\x9c>"};

// Further texts that end generation: end of message, and the fill-in-the-middle padding and
// separators that code-trained vocabularies (Qwen2.5 among them) emit after a reply.
constexpr std::array<std::string_view, 4> kOtherEndTexts{"<|eom_id|>", "<|fim_pad|>",
                                                         "<|repo_name|>", "<|file_sep|>"};

// These kinds are the ones cut out of input text and the only ones that can become end of turn or
// end of generation.
bool is_special(TokenKind kind) {
    return kind == TokenKind::Control || kind == TokenKind::UserDefined ||
           kind == TokenKind::Unknown;
}

bool contains(std::span<const std::string_view> texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Byte-level BPE writes every byte as a printable character: ref the GPT-2 byte map.
struct ByteMap {
    // Indexed by byte value; each entry is one or two UTF-8 bytes.
    std::array<std::string, 256> to_text;
    // The inverse, keyed by code point; piece uses it to turn byte-level text back into bytes.
    std::unordered_map<uint32_t, uint8_t> from_codepoint;
    ByteMap() {
        // Counts bytes that are not printable; they get code points 256, 257, ... in byte order,
        // so byte 0 maps to 256 and the space, the 33rd such byte, to 288.
        int extra = 0;
        for (int b = 0; b < 256; ++b) {
            bool printable =
                (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            uint32_t cp =
                printable ? static_cast<uint32_t>(b) : static_cast<uint32_t>(256 + extra++);
            std::string utf8;
            // Code points stay below 0x800 here (68 bytes are not printable, so the highest is
            // 323), so one or two UTF-8 bytes suffice; 288 becomes C4 A0.
            if (cp < 0x80) {
                utf8 += static_cast<char>(cp);
            } else {
                utf8 += static_cast<char>(0xC0 | (cp >> 6));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            }
            to_text[b] = utf8;
            from_codepoint[cp] = static_cast<uint8_t>(b);
        }
    }
};

// Built on first use and shared by every later call.
const ByteMap& byte_map() {
    static const ByteMap map;
    return map;
}

// UTF-8 sequence length from the lead byte's high four bits: 0xC or 0xD gives 2, 0xE gives 3, 0xF
// gives 4, and anything else, continuation bytes included, counts as 1.
size_t utf8_length(unsigned char lead) {
    static const size_t lookup[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    return lookup[lead >> 4];
}

// The search resumes after each replacement, so inserted text is never searched again: "aa" with
// "a" replaced by "ab" gives "abab".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos);
    text = std::move(out);
}

// An error when the key cannot be read or the id is at least n_vocab, an empty optional when the
// key is absent, else the id.
Result<std::optional<TokenId>> read_id(const GgufFile& file, std::string_view key, size_t n_vocab) {
    auto value = file.get_uint(key);
    if (!value) return error("tokenizer: " + value.error());
    if (!*value) return std::optional<TokenId>{};
    if (**value >= n_vocab)
        return error(fmt::format("tokenizer: {} {} is outside the vocabulary", key, **value));
    return std::optional<TokenId>{static_cast<TokenId>(**value)};
}

// One stretch of input: raw text still to tokenize, or a special token already found.
struct Fragment {
    // Unused when token is set.
    std::string_view text;
    std::optional<TokenId> token;
};

}  // namespace

Result<std::unique_ptr<Tokenizer>> Tokenizer::from_gguf(const GgufFile& file) {
    auto fail = [](const std::string& cause) { return error("tokenizer: " + cause); };
    std::unique_ptr<Tokenizer> t(new Tokenizer());
    auto model = file.get_string("tokenizer.ggml.model");
    if (!model) return fail(model.error());
    if (!*model) return fail("tokenizer.ggml.model is missing");
    // The model name picks the algorithm; any name other than these three is an error.
    if (**model == "llama")
        t->m_model = Model::SentencePiece;
    else if (**model == "gpt2")
        t->m_model = Model::BytePairs;
    else if (**model == "bert")
        t->m_model = Model::WordPiece;
    else
        return fail("unsupported model '" + **model + "'");

    auto tokens = file.get_array("tokenizer.ggml.tokens");
    if (!tokens) return fail(tokens.error());
    if (!*tokens || (*tokens)->empty()) return fail("tokenizer.ggml.tokens is missing");
    const size_t n = (*tokens)->size();
    // A vocabulary of at most 2^31 tokens keeps every id, at most 2^31 - 1, within TokenId.
    if (n > (size_t{1} << 31)) return fail("vocabulary too large");
    auto scores = file.get_array("tokenizer.ggml.scores");
    auto types = file.get_array("tokenizer.ggml.token_type");
    if (!scores) return fail(scores.error());
    if (!types) return fail(types.error());
    // Scores and kinds may be absent, but when present must have one entry per token.
    if (*scores && (*scores)->size() != n)
        return fail("tokenizer.ggml.scores does not match the tokens");
    if (*types && (*types)->size() != n)
        return fail("tokenizer.ggml.token_type does not match the tokens");
    t->m_tokens.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string* text = (**tokens)[i].as_string();
        if (!text) return fail(fmt::format("token {} is not a string", i));
        Token& token = t->m_tokens[i];
        token.text = *text;
        if (*scores) {
            auto score = (**scores)[i].as_float();
            if (!score) return fail(fmt::format("score {} is not a number", i));
            token.score = static_cast<float>(*score);
        }
        if (*types) {
            auto kind = (**types)[i].as_int();
            // A missing or out-of-range kind falls back to Normal (1).
            if (!kind || *kind < 1 || *kind > 6) kind = 1;
            token.kind = static_cast<TokenKind>(*kind);
        }
        t->m_ids[token.text] = static_cast<TokenId>(i);  // a later duplicate wins
        t->m_longest_token = std::max(t->m_longest_token, token.text.size());
    }

    if (t->m_model == Model::BytePairs) {
        auto merges = file.get_array("tokenizer.ggml.merges");
        if (!merges) return fail(merges.error());
        if (!*merges) return fail("tokenizer.ggml.merges is missing");
        for (size_t i = 0; i < (*merges)->size(); ++i) {
            const std::string* merge = (**merges)[i].as_string();
            // A merge needs a space after its first character to part left from right; searching
            // from position 1 lets the left part itself begin with a space.
            if (!merge || merge->find(' ', 1) == std::string::npos)
                return fail(fmt::format("merge {} is malformed", i));
            // emplace keeps the first rank of a repeated merge, so its earliest entry wins.
            t->m_merge_ranks.emplace(*merge, static_cast<int>(i));
        }
        auto pre = file.get_string("tokenizer.ggml.pre");
        if (!pre) return fail(pre.error());
        // Without the pre key, the pre-tokenizer named "default" is used.
        auto pre_tokenizer = PreTokenizer::create(pre->value_or("default"));
        if (!pre_tokenizer) return fail(pre_tokenizer.error());
        t->m_pre.emplace(std::move(*pre_tokenizer));
    }

    t->m_bos = TRY(read_id(file, "tokenizer.ggml.bos_token_id", n));
    t->m_eos = TRY(read_id(file, "tokenizer.ggml.eos_token_id", n));
    t->m_unknown = TRY(read_id(file, "tokenizer.ggml.unknown_token_id", n));
    auto eot = TRY(read_id(file, "tokenizer.ggml.eot_token_id", n));
    auto eom = TRY(read_id(file, "tokenizer.ggml.eom_token_id", n));
    const bool spm = t->m_model == Model::SentencePiece;
    const bool wpm = t->m_model == Model::WordPiece;
    if (spm) {
        // SentencePiece defaults of BOS 1, EOS 2 and unknown 0 apply only where the file names
        // none, and BOS and EOS only when the vocabulary holds those ids.
        if (!t->m_bos && n > 1) t->m_bos = 1;
        if (!t->m_eos && n > 2) t->m_eos = 2;
        if (!t->m_unknown) t->m_unknown = 0;
    }
    if (wpm) {
        // BERT frames a text as [CLS] ... [SEP] ("seperator" is how the key is spelled).
        if (auto cls = TRY(read_id(file, "tokenizer.ggml.cls_token_id", n))) t->m_bos = cls;
        if (auto sep = TRY(read_id(file, "tokenizer.ggml.seperator_token_id", n))) t->m_eos = sep;
        if (!t->m_unknown) return fail("the WordPiece vocabulary has no unknown token");
    }
    // Reads a boolean key: absent gives the fallback, an unreadable value an error.
    auto flag = [&](std::string_view key, bool fallback) -> Result<bool> {
        auto value = file.get_bool(key);
        if (!value) return error("tokenizer: " + value.error());
        return value->value_or(fallback);
    };
    // By default BOS is added for SentencePiece and WordPiece, EOS only for WordPiece, and a
    // leading space only for SentencePiece.
    t->m_add_bos = TRY(flag("tokenizer.ggml.add_bos_token", spm || wpm));
    t->m_add_eos = TRY(flag("tokenizer.ggml.add_eos_token", wpm));
    t->m_add_space_prefix = TRY(flag("tokenizer.ggml.add_space_prefix", spm));
    // Checked after the defaults, since tokenize dereferences m_bos and m_eos whenever these flags
    // are on.
    if (t->m_add_bos && !t->m_bos) return fail("add_bos_token is set but there is no BOS token");
    if (t->m_add_eos && !t->m_eos) return fail("add_eos_token is set but there is no EOS token");

    // Without an eot key, the first listed text that names a special token becomes end of turn; a
    // Normal token with that text is passed over.
    if (!eot) {
        for (std::string_view text : kEndOfTurnTexts) {
            auto id = t->find(text);
            if (id && is_special(t->m_tokens[static_cast<size_t>(*id)].kind)) {
                eot = id;
                break;
            }
        }
    }
    t->m_eot = eot;
    // Keeps m_eog free of duplicates, in the order ids are first added.
    auto add_end = [&](TokenId id) {
        if (std::find(t->m_eog.begin(), t->m_eog.end(), id) == t->m_eog.end())
            t->m_eog.push_back(id);
    };
    // EOS, end of turn and end of message come first, then special tokens with a listed end text,
    // in id order.
    for (auto id : {t->m_eos, eot, eom})
        if (id) add_end(*id);
    for (size_t i = 0; i < n; ++i) {
        const Token& token = t->m_tokens[i];
        if (!is_special(token.kind)) continue;
        // Empty texts stay out of m_special: a search for one would match at every position and
        // never advance.
        if (!token.text.empty()) t->m_special.push_back(static_cast<TokenId>(i));
        if (contains(kEndOfTurnTexts, token.text) || contains(kOtherEndTexts, token.text))
            add_end(static_cast<TokenId>(i));
    }
    // Longest first, so a special text that contains a shorter one is cut out whole before the
    // shorter can split it; equal lengths keep id order.
    std::stable_sort(t->m_special.begin(), t->m_special.end(), [&](TokenId a, TokenId b) {
        return t->m_tokens[a].text.size() > t->m_tokens[b].text.size();
    });
    return t;
}

std::optional<TokenId> Tokenizer::find(std::string_view text) const {
    // m_ids is keyed by std::string without transparent lookup, so each call builds a temporary
    // string.
    auto it = m_ids.find(std::string(text));
    if (it == m_ids.end()) return std::nullopt;
    return it->second;
}

bool Tokenizer::is_end_of_generation(TokenId id) const {
    return std::find(m_eog.begin(), m_eog.end(), id) != m_eog.end();
}

std::vector<TokenId> Tokenizer::tokenize(std::string_view text, TokenizeOptions options) const {
    // Special-token texts are cut out first, longest first; control and unknown tokens only
    // when asked to parse them, user-defined tokens always.
    std::list<Fragment> fragments;
    // Empty input yields no fragments, so the result holds only the BOS and EOS the options ask
    // for.
    if (!text.empty()) fragments.push_back({text, std::nullopt});
    for (TokenId id : m_special) {
        const Token& special = m_tokens[id];
        if (!options.parse_special && special.kind != TokenKind::UserDefined) continue;
        for (auto it = fragments.begin(); it != fragments.end(); ++it) {
            if (it->token) continue;
            std::string_view rest = it->text;
            size_t hit = rest.find(special.text);
            if (hit == std::string_view::npos) continue;
            // Replace this fragment by: text before, token, the rest (searched on the next turn).
            if (hit > 0) fragments.insert(it, Fragment{rest.substr(0, hit), std::nullopt});
            fragments.insert(it, Fragment{{}, id});
            // For "a<s>b<s>" and the special "<s>": the first hit leaves "a", <s>, and this
            // fragment as "b<s>"; stepping back revisits it, giving "b", <s>, and an empty rest
            // that is erased.
            std::string_view after = rest.substr(hit + special.text.size());
            if (after.empty()) {
                // erase returns the following fragment; stepping back lands on the inserted token,
                // which the loop's increment then passes.
                it = std::prev(fragments.erase(it));
            } else {
                it->text = after;
                --it;  // revisit the remainder for the same token
            }
        }
    }

    std::vector<TokenId> out;
    // m_bos is always set when m_add_bos is, as from_gguf checks; the same holds for EOS below.
    if (options.add_special && m_add_bos) out.push_back(*m_bos);
    bool previous_special = true;  // SentencePiece: a space goes before the first text
    for (const Fragment& fragment : fragments) {
        if (fragment.token) {
            out.push_back(*fragment.token);
            previous_special = true;
            continue;
        }
        if (m_model == Model::SentencePiece) {
            std::string raw(fragment.text);
            // The space goes only at the start of the text or after a special token; then every
            // space becomes the space marker before the SentencePiece pass.
            if (m_add_space_prefix && previous_special) raw.insert(raw.begin(), ' ');
            replace_all(raw, " ", "\xe2\x96\x81");
            tokenize_spm(std::move(raw), out);
        } else if (m_model == Model::WordPiece) {
            tokenize_wpm(fragment.text, out);
        } else {
            tokenize_bpe(fragment.text, out);
        }
        previous_special = false;
    }
    if (options.add_special && m_add_eos) out.push_back(*m_eos);
    return out;
}

// Each word from the pre-tokenizer is rewritten byte by byte into byte-level characters, a space
// becoming C4 A0, and looked up in that form.
void Tokenizer::tokenize_bpe(std::string_view text, std::vector<TokenId>& out) const {
    const auto& map = byte_map();
    for (const std::string& word : m_pre->split(text)) {
        std::string encoded;
        encoded.reserve(word.size() * 2);
        for (unsigned char c : word) encoded += map.to_text[c];
        // When the pre-tokenizer ignores merges, a word that is itself a vocabulary entry is
        // emitted whole; any other word goes through the merges.
        if (m_pre->ignore_merges()) {
            if (auto it = m_ids.find(encoded); it != m_ids.end()) {
                out.push_back(it->second);
                continue;
            }
        }
        merge_bpe_word(encoded, out);
    }
}

// Tries the "<0xAB>" name with upper-case hex, then the raw one-byte text, then the unknown id or
// 0; byte 10 looks for "<0x0A>" first.
TokenId Tokenizer::byte_token(uint8_t byte) const {
    static constexpr char hex[] = "0123456789ABCDEF";
    const char name[] = {'<', '0', 'x', hex[byte >> 4], hex[byte & 15], '>', 0};
    if (auto it = m_ids.find(name); it != m_ids.end()) return it->second;
    if (auto it = m_ids.find(std::string(1, static_cast<char>(byte))); it != m_ids.end())
        return it->second;
    return m_unknown.value_or(0);
}

std::string Tokenizer::piece(TokenId id, bool special) const {
    // Out-of-range ids, negative ones included, give an empty piece.
    if (id < 0 || static_cast<size_t>(id) >= m_tokens.size()) return {};
    const Token& token = m_tokens[id];
    switch (token.kind) {
        case TokenKind::Control:
        case TokenKind::Unknown:
            return special ? token.text : std::string();
        case TokenKind::UserDefined:
            return token.text;
        case TokenKind::Unused:
            return {};
        case TokenKind::Byte:
            // A SentencePiece byte token such as "<0x41>" decodes its two hex digits to the single
            // byte 0x41; (c | 0x20) folds upper-case hex to lower. Other byte tokens are read as
            // normal text.
            if (m_model == Model::SentencePiece && token.text.size() == 6) {
                unsigned value = 0;
                for (char c : token.text.substr(3, 2))
                    value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
                return std::string(1, static_cast<char>(value));
            }
            [[fallthrough]];
        case TokenKind::Normal:
            break;
    }
    // SentencePiece and WordPiece text only needs the space marker turned back into spaces.
    if (m_model != Model::BytePairs) {
        std::string text = token.text;
        replace_all(text, "\xe2\x96\x81", " ");
        return text;
    }
    // Byte-level text back to bytes.
    const auto& map = byte_map();
    std::string bytes;
    const std::string& text = token.text;
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // A sequence cut short by the end of the text is taken as far as it goes.
        size_t len = std::min(utf8_length(lead), text.size() - i);
        // The lead byte keeps its low 7 - len bits, 5 for a two-byte sequence, so C4 A0 gives (4
        // << 6) | 32 = 288, which maps back to the space byte.
        uint32_t cp = len == 1 ? lead : lead & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        auto it = map.from_codepoint.find(cp);
        // Characters outside the map are copied through unchanged.
        if (it != map.from_codepoint.end())
            bytes += static_cast<char>(it->second);
        else
            bytes.append(text, i, len);
        i += len;
    }
    return bytes;
}

std::string Tokenizer::detokenize(std::span<const TokenId> ids, bool special) const {
    std::string text;
    // Only the first id's piece loses a leading space, undoing the prefix SentencePiece adds; the
    // flag is cleared after that id even when its piece is empty.
    bool strip_space =
        (m_model == Model::SentencePiece && m_add_space_prefix) || m_model == Model::WordPiece;
    for (TokenId id : ids) {
        std::string p = piece(id, special);
        if (strip_space && !p.empty() && p[0] == ' ') p.erase(0, 1);
        strip_space = false;
        text += p;
    }
    return text;
}

}  // namespace ml::gguf
