#include "ml/whisper/logits_filter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ml::whisper {
namespace {

// Symbols that mark non-speech output (music, sound descriptions, markup).
constexpr const char* kNonSpeech[] = {
    "\"", "#",   "(",   ")",  "*",   "+",  "/",  ":",  ";",   "<",  "=",  ">",   "@",   "[",
    "\\", "]",   "^",   "_",  "`",   "{",  "|",  "}",  "~",   "「", "」", "『",  "』",  "<<",
    ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((", "))", "(((", ")))", "[[",
    "]]", "{{",  "}}",  "♪♪", "♪♪♪", "♩",  "♪",  "♫",  "♬",   "♭",  "♮",  "♯"};

}  // namespace

LogitsFilter::LogitsFilter(const Vocabulary& vocabulary, const FullParams& params)
    : m_vocabulary(vocabulary),
      m_no_timestamps(params.no_timestamps),
      m_suppress_blank(params.suppress_blank),
      m_suppress_nst(params.suppress_nst),
      m_max_initial_ts(params.max_initial_ts),
      m_space(vocabulary.find(" ")) {
    for (const char* symbol : kNonSpeech) {
        for (const std::string& form : {std::string(symbol), " " + std::string(symbol)})
            if (auto token = vocabulary.find(form)) m_non_speech.push_back(*token);
    }
    // Hyphens and apostrophes stay allowed inside words, not at their start.
    for (const char* form : {" -", " '"})
        if (auto token = vocabulary.find(form)) m_non_speech.push_back(*token);
}

void LogitsFilter::apply(std::span<const Token> sampled, std::span<float> logits) const {
    const Vocabulary& v = m_vocabulary;
    const int n_vocab = static_cast<int>(logits.size());
    const Token beg = v.timestamp_begin();
    constexpr float kOff = -INFINITY;

    for (Token t : {v.no_timestamps(), v.sot(), v.no_speech(), v.solm(), v.translate(),
                    v.transcribe(), v.prev()})
        logits[t] = kOff;
    for (int i = 0; i < v.n_language_tokens(); ++i) logits[v.language_token(i)] = kOff;
    if (m_suppress_blank && sampled.empty()) {
        logits[v.eot()] = kOff;
        if (m_space) logits[*m_space] = kOff;
    }
    if (m_suppress_nst)
        for (Token t : m_non_speech) logits[t] = kOff;

    if (m_no_timestamps) {
        std::fill(logits.begin() + beg, logits.end(), kOff);
        return;
    }

    // Timestamps come in pairs: after a lone timestamp only a timestamp or the end may
    // follow; after a pair, text.
    const size_t n = sampled.size();
    const bool last_ts = n >= 1 && sampled[n - 1] >= beg;
    const bool penultimate_ts = n < 2 || sampled[n - 2] >= beg;
    if (last_ts) {
        if (penultimate_ts)
            std::fill(logits.begin() + beg, logits.end(), kOff);
        else
            std::fill(logits.begin(), logits.begin() + v.eot(), kOff);
    }
    // Timestamps never go back; a new pair starts after the last one.
    for (size_t i = n; i-- > 0;) {
        if (sampled[i] < beg) continue;
        const Token limit = last_ts && !penultimate_ts ? sampled[i] : sampled[i] + 1;
        std::fill(logits.begin() + beg, logits.begin() + std::min<int>(limit, n_vocab), kOff);
        break;
    }
    if (n == 0) {
        // The first token is a timestamp no later than the initial limit.
        std::fill(logits.begin(), logits.begin() + beg, kOff);
        const int last_allowed = beg + static_cast<int>(std::round(m_max_initial_ts / 0.02f));
        if (last_allowed + 1 < n_vocab)
            std::fill(logits.begin() + last_allowed + 1, logits.end(), kOff);
    }
    // When the timestamps together are likelier than any text token, take a timestamp. Both
    // sides are log-probabilities with the same normaliser, so it cancels: the comparison
    // needs the timestamps' exponentials only, not a softmax over the whole vocabulary.
    const float max_ts = *std::max_element(logits.begin() + beg, logits.end());
    if (max_ts == kOff) return;
    double sum = 0.0;
    for (int i = beg; i < n_vocab; ++i)
        if (logits[i] != kOff) sum += std::exp(static_cast<double>(logits[i] - max_ts));
    const float ts_logit = max_ts + static_cast<float>(std::log(sum));
    const float max_text = *std::max_element(logits.begin(), logits.begin() + beg);
    if (ts_logit > max_text) std::fill(logits.begin(), logits.begin() + beg, kOff);
}

void log_softmax(std::span<const float> logits, std::span<float> out) {
    const float max = *std::max_element(logits.begin(), logits.end());
    // Each term in float (its rounding is far below the sum's), summed in double.
    double sum = 0.0;
    for (float l : logits)
        if (l != -INFINITY) sum += std::exp(l - max);
    const float log_sum = max + static_cast<float>(std::log(sum));
    for (size_t i = 0; i < logits.size(); ++i) out[i] = logits[i] - log_sum;
}

}  // namespace ml::whisper
