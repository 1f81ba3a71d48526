#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ml/gguf/pre_tokenizer.h"
#include "result.h"

namespace ml::gguf {

class GgufFile;

using TokenId = int32_t;

// What a token is, from `tokenizer.ggml.token_type`.
enum class TokenKind : uint8_t {
    Normal = 1,
    Unknown = 2,
    Control = 3,
    UserDefined = 4,
    Unused = 5,
    Byte = 6
};

struct TokenizeOptions {
    bool add_special = false;    // BOS/EOS as the metadata asks
    bool parse_special = false;  // control-token texts become their ids
};

// The vocabulary of a GGUF file and its tokenizer: SentencePiece-style (`llama`), byte-level
// BPE (`gpt2`) with the pre-tokenizer the file names, or BERT's WordPiece (`bert`), whose
// BOS and EOS are its classifier and separator tokens.
// Thread-safety: immutable after creation; any thread.
class Tokenizer {
public:
    enum class Model { SentencePiece, BytePairs, WordPiece };

    // Errors: "tokenizer: <cause>" (missing or malformed vocabulary, unsupported model or
    // pre-tokenizer).
    [[nodiscard]] static Result<std::unique_ptr<Tokenizer>> from_gguf(const GgufFile& file);

    std::vector<TokenId> tokenize(std::string_view text, TokenizeOptions options = {}) const;
    // The bytes of one token; control and unknown tokens give their text only when
    // `special` (else nothing). A piece may be part of a UTF-8 sequence.
    std::string piece(TokenId id, bool special = false) const;
    // The text of a token sequence (first leading space of a SentencePiece or WordPiece text
    // removed).
    std::string detokenize(std::span<const TokenId> ids, bool special = false) const;

    Model model() const { return m_model; }
    size_t size() const { return m_tokens.size(); }
    const std::string& token_text(TokenId id) const {
        return m_tokens[static_cast<size_t>(id)].text;
    }
    std::optional<TokenId> find(std::string_view text) const;
    std::optional<TokenId> bos() const { return m_bos; }
    std::optional<TokenId> eos() const { return m_eos; }
    // The token that ends a turn: `tokenizer.ggml.eot_token_id`, else the first special token
    // with a known end-of-turn text ("<|eot_id|>", "<|im_end|>", ...).
    std::optional<TokenId> eot() const { return m_eot; }
    // Requires: id < size().
    TokenKind kind(TokenId id) const { return m_tokens[static_cast<size_t>(id)].kind; }
    bool add_bos() const { return m_add_bos; }
    bool add_eos() const { return m_add_eos; }
    // True for the tokens that end a generated turn: EOS, end of turn and of message, and the
    // special tokens with the texts of those and of fill-in-the-middle padding and separators.
    bool is_end_of_generation(TokenId id) const;
    const std::vector<TokenId>& end_of_generation() const { return m_eog; }

private:
    struct Token {
        std::string text;
        float score = 0;
        TokenKind kind = TokenKind::Normal;
    };
    Tokenizer() = default;
    void tokenize_spm(std::string text, std::vector<TokenId>& out) const;
    void tokenize_bpe(std::string_view text, std::vector<TokenId>& out) const;
    void merge_bpe_word(const std::string& word, std::vector<TokenId>& out) const;
    void tokenize_wpm(std::string_view text, std::vector<TokenId>& out) const;
    TokenId byte_token(uint8_t byte) const;
    int merge_rank(std::string_view left, std::string_view right) const;

    Model m_model = Model::SentencePiece;
    std::vector<Token> m_tokens;
    std::unordered_map<std::string, TokenId> m_ids;
    std::unordered_map<std::string, int> m_merge_ranks;  // "left right" -> rank
    std::vector<TokenId> m_special;  // control, user-defined and unknown tokens, longest first
    std::optional<PreTokenizer> m_pre;
    std::optional<TokenId> m_bos, m_eos, m_eot, m_unknown;
    std::vector<TokenId> m_eog;
    size_t m_longest_token = 0;  // bytes
    bool m_add_bos = false, m_add_eos = false, m_add_space_prefix = false;
};

}  // namespace ml::gguf
