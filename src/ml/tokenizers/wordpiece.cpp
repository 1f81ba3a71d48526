/*
 * Turns text into BERT-style words and splits one word into vocabulary pieces. bert_words
 * normalizes the text and reads each pre-token span back as UTF-8, while wordpiece_split matches
 * pieces greedily through the caller's lookup.
 */
#include "ml/tokenizers/wordpiece.h"

#include <algorithm>

#include "ml/tokenizers/components.h"

namespace ml::tokenizers {

std::vector<std::string> bert_words(std::string_view text) {
    NormalizedText normal = NormalizedText::from_utf8(text);
    bert_normalize(normal);
    std::vector<std::string> words;
    for (const Span& piece : bert_pre_tokenize(normal))
        words.push_back(normal.utf8(piece.begin, piece.end));
    return words;
}

std::optional<std::vector<WordPiece>> wordpiece_split(
    std::string_view word, size_t longest,
    const std::function<std::optional<long long>(std::string_view, bool)>& find) {
    std::vector<WordPiece> pieces;
    for (size_t begin = 0; begin < word.size();) {
        size_t end = std::min(word.size(), begin + longest);
        std::optional<long long> id;
        // Candidates shrink one byte at a time from the longest allowed, skipping ends inside a
        // multi-byte character; e.g. longest 3 on "abcd" tries "abc", then "ab", then "a".
        for (; end > begin; --end) {
            // A candidate ends on a character boundary.
            if (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80)
                continue;
            id = find(word.substr(begin, end - begin), begin > 0);
            if (id) break;
        }
        // One position where not even a single character matches makes the whole word unknown.
        if (!id) return std::nullopt;
        pieces.push_back({begin, end, *id});
        begin = end;
    }
    return pieces;
}

}  // namespace ml::tokenizers
