#include "ml/whisper/vocabulary.h"

#include <array>

#include <fmt/format.h>

namespace ml::whisper {
namespace {

constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

}  // namespace

Vocabulary::Vocabulary(const std::vector<std::string>& stored, int n_vocab)
    : m_tokens(stored), m_n_vocab(n_vocab) {
    for (size_t i = 0; i < m_tokens.size(); ++i)
        m_index.emplace(m_tokens[i], static_cast<Token>(i));
    if (is_multilingual()) {
        // One more token before the specials, and one more language per extra vocabulary slot.
        m_n_languages = std::min<int>(n_vocab - 51765 - 1, static_cast<int>(kLanguages.size()));
        const int shift = m_n_languages - 98;
        ++m_eot;
        ++m_sot;
        for (Token* t : {&m_translate, &m_transcribe, &m_solm, &m_prev, &m_nosp, &m_not, &m_beg})
            *t += shift;
    }
}

std::string Vocabulary::text(Token token) const {
    if (token >= 0 && token < static_cast<Token>(m_tokens.size()) && token < m_eot)
        return m_tokens[token];
    if (token == m_eot) return "[_EOT_]";
    if (token == m_sot) return "[_SOT_]";
    if (token == m_translate) return "[_TRANSLATE_]";
    if (token == m_transcribe) return "[_TRANSCRIBE_]";
    if (token == m_solm) return "[_SOLM_]";
    if (token == m_prev) return "[_PREV_]";
    if (token == m_nosp) return "[_NOSP_]";
    if (token == m_not) return "[_NOT_]";
    if (token == m_beg) return "[_BEG_]";
    if (token > m_sot && token < m_translate)
        return fmt::format("[_LANG_{}]", language_code(token - m_sot - 1));
    if (token > m_beg && token < m_n_vocab) return fmt::format("[_TT_{}]", token - m_beg);
    return fmt::format("[_extra_token_{}]", token);
}

std::optional<Token> Vocabulary::find(std::string_view bytes) const {
    auto it = m_index.find(std::string(bytes));
    if (it == m_index.end() || it->second >= m_eot) return std::nullopt;
    return it->second;
}

std::optional<int> Vocabulary::language_id(std::string_view code) {
    for (size_t i = 0; i < kLanguages.size(); ++i)
        if (kLanguages[i] == code) return static_cast<int>(i);
    return std::nullopt;
}

std::string_view Vocabulary::language_code(int language_id) {
    if (language_id < 0 || language_id >= static_cast<int>(kLanguages.size())) return "";
    return kLanguages[static_cast<size_t>(language_id)];
}

}  // namespace ml::whisper
