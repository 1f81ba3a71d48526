// WordPiece for GGUF `bert` vocabularies, on the tokenizer module's BERT cleaning and pieces.
#include "ml/gguf/wordpiece.h"

#include "ml/gguf/tokenizer.h"
#include "ml/tokenizers/wordpiece.h"

namespace ml::gguf {
namespace {

// Converted BERT vocabularies mark a word's first piece with U+2581; continuations are bare.
constexpr std::string_view kWordStart = "\xe2\x96\x81";

}  // namespace

std::vector<std::string> wordpiece_words(std::string_view text) {
    return tokenizers::bert_words(text);
}

void Tokenizer::tokenize_wpm(std::string_view text, std::vector<TokenId>& out) const {
    for (const std::string& word : tokenizers::bert_words(text)) {
        const std::string marked = std::string(kWordStart) + word;
        auto pieces = tokenizers::wordpiece_split(
            marked, m_longest_token,
            [this](std::string_view piece, bool) -> std::optional<long long> {
                auto it = m_ids.find(std::string(piece));
                if (it == m_ids.end()) return std::nullopt;
                return it->second;
            });
        if (!pieces) {  // no piece fits somewhere: the whole word is unknown
            out.push_back(*m_unknown);
            continue;
        }
        for (const tokenizers::WordPiece& p : *pieces) out.push_back(static_cast<TokenId>(p.id));
    }
}

}  // namespace ml::gguf
