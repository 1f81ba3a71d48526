#pragma once

#include <string>
#include <string_view>

namespace whisper_engine {

// Drops the text Whisper makes up on silence and noise (stock video phrases, sound labels,
// filler syllables, near-constant text, mostly repeated words) and collapses repeated words
// and short phrases. Returns the cleaned text, or empty when nothing was said. Pure.
std::string clean_repetitive_text(std::string_view text);

// Words minus distinct words (compared lower-cased), over words; 0 for no words.
float calculate_repetition_ratio(std::string_view text);

}  // namespace whisper_engine
