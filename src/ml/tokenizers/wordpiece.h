#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ml::tokenizers {

// The words of `text` as BERT-style WordPiece vocabularies see them, in order: BERT's cleaning
// (controls dropped, accents stripped, lower case, CJK ideographs apart) and its basic split on
// whitespace and punctuation. Thread-safety: any thread.
std::vector<std::string> bert_words(std::string_view text);

// One WordPiece piece of a word: bytes [begin, end) and its vocabulary id.
struct WordPiece {
    size_t begin;
    size_t end;
    long long id;
};

// Greedy longest-match-first pieces of `word`. `find(piece, continuation)` answers the id of
// a candidate piece (`continuation` for all but the first); `longest` bounds a candidate's
// byte length. None when some part of the word has no piece: the word is unknown.
std::optional<std::vector<WordPiece>> wordpiece_split(
    std::string_view word, size_t longest,
    const std::function<std::optional<long long>(std::string_view, bool)>& find);

}  // namespace ml::tokenizers
