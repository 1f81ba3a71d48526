#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ml::gguf {

// The words of `text` as BERT-style WordPiece vocabularies see them, in order: control and
// format characters dropped (tab, newline and carriage return count as whitespace), accents
// stripped (canonical decomposition without its non-spacing marks), lower-cased, split on
// whitespace, and every punctuation mark, ASCII symbol and CJK ideograph a word of its own.
// Bytes that are not valid UTF-8 are dropped. Thread-safety: any thread.
std::vector<std::string> wordpiece_words(std::string_view text);

}  // namespace ml::gguf
