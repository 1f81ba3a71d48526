#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ml::whisper {

class ModelFile;

using Token = int;

// The token table of a model: the stored byte-level tokens plus the special tokens that
// the format leaves out (end, start, languages, tasks, timestamps), numbered as the
// reference numbers them for English-only, multilingual and 128-bin models.
// Lifetime: a value. Thread-safety: immutable, any thread.
class Vocabulary {
public:
    Vocabulary() = default;
    Vocabulary(const std::vector<std::string>& stored, int n_vocab);

    int size() const { return m_n_vocab; }
    bool is_multilingual() const { return m_n_vocab >= 51865; }
    // Languages the model can be asked for or detect; 0 for English-only models.
    int n_languages() const { return m_n_languages; }
    // Ids between the start and translate tokens, which every model keeps for languages
    // (an English-only model too, though it never uses them).
    int n_language_tokens() const { return m_translate - m_sot - 1; }

    Token eot() const { return m_eot; }
    Token sot() const { return m_sot; }
    Token translate() const { return m_translate; }
    Token transcribe() const { return m_transcribe; }
    Token solm() const { return m_solm; }
    Token prev() const { return m_prev; }
    Token no_speech() const { return m_nosp; }
    Token no_timestamps() const { return m_not; }
    Token timestamp_begin() const { return m_beg; }
    // Requires: 0 <= language_id < n_language_tokens().
    Token language_token(int language_id) const { return m_sot + 1 + language_id; }

    // The token's bytes; special tokens get bracketed names such as "[_EOT_]", "[_TT_12]".
    std::string text(Token token) const;
    // Empty when no stored token has exactly these bytes.
    std::optional<Token> find(std::string_view bytes) const;

    // Language codes in model order ("en" is 0); empty for an unknown code.
    static std::optional<int> language_id(std::string_view code);
    static std::string_view language_code(int language_id);

private:
    std::vector<std::string> m_tokens;
    std::unordered_map<std::string, Token> m_index;
    int m_n_vocab = 0;
    int m_n_languages = 0;
    Token m_eot = 50256, m_sot = 50257, m_translate = 50357, m_transcribe = 50358;
    Token m_solm = 50359, m_prev = 50360, m_nosp = 50361, m_not = 50362, m_beg = 50363;
};

}  // namespace ml::whisper
