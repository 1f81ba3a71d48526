#pragma once

#include <span>
#include <vector>

#include "ml/whisper/state.h"
#include "ml/whisper/vocabulary.h"

namespace ml::whisper {

// The token rules applied to raw logits before each choice: task, language and start
// tokens never come out; optional blank and non-speech suppression; without timestamps
// no timestamp token, with them the pairing, monotonic, initial-limit and probability rules.
// Lifetime: a value built per decode. Thread-safety: immutable, any thread.
class LogitsFilter {
public:
    LogitsFilter(const Vocabulary& vocabulary, const FullParams& params);

    // `sampled`: the tokens chosen so far after the prompt. Sets refused tokens to -inf.
    void apply(std::span<const Token> sampled, std::span<float> logits) const;

    // The non-speech tokens (symbols and their space-prefixed forms) found in the vocabulary.
    const std::vector<Token>& non_speech_tokens() const { return m_non_speech; }

private:
    const Vocabulary& m_vocabulary;
    bool m_no_timestamps;
    bool m_suppress_blank;
    bool m_suppress_nst;
    float m_max_initial_ts;
    std::optional<Token> m_space;
    std::vector<Token> m_non_speech;
};

// out[i] = log-softmax of logits (−inf stays −inf).
void log_softmax(std::span<const float> logits, std::span<float> out);

}  // namespace ml::whisper
