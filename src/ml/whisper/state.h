#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ml/whisper/vocabulary.h"
#include "result.h"

namespace ml::whisper {

class Context;
namespace detail {
struct StateData;
}

enum class SamplingStrategy { Greedy, BeamSearch };

// Parameters of a full decode; defaults as the reference's beam-search defaults where it
// has them. Times are in hundredths of a second.
struct FullParams {
    SamplingStrategy strategy = SamplingStrategy::Greedy;
    int n_threads = 4;
    // A language code ("en"); empty or "auto" detects the language from the first window.
    std::string language = "en";
    bool translate = false;
    bool no_timestamps = false;  // no timestamp tokens: one segment per window
    bool single_segment = false;
    bool token_timestamps = false;
    int max_tokens = 0;  // per window, 0 = no limit; the stop test runs after a token
    int max_len = 0;     // segment length in bytes of text, 0 = no limit
    float temperature = 0.0f;
    float temperature_inc = 0.2f;  // fallback step; 0 = no fallback
    float entropy_thold = 2.4f;
    float logprob_thold = -1.0f;
    float no_speech_thold = 0.6f;
    float max_initial_ts = 1.0f;   // seconds
    float length_penalty = -1.0f;  // <= 0: divide by the length
    bool suppress_blank = true;
    bool suppress_nst = false;
    int best_of = 5;        // greedy: sampled candidates at temperatures above 0
    int beam_size = 5;      // beam search: the width at 0, sampled candidates above
    float patience = 1.0f;  // <= 0 counts as 1
    uint32_t seed = 0;      // for sampling at temperatures above 0
    // Looked at before every token: once set, the decode ends with "decode: aborted".
    std::shared_ptr<const std::atomic<bool>> abort;
};

struct TokenData {
    Token id = 0;
    Token tid = 0;       // most likely timestamp token at this step
    float p = 0.0f;      // probability of the token
    float plog = 0.0f;   // its log-probability
    float pt = 0.0f;     // probability of tid
    float ptsum = 0.0f;  // total probability of the timestamp tokens
    int64_t t0 = -1;     // token times (token_timestamps), hundredths of a second
    int64_t t1 = -1;
};

struct Segment {
    int64_t t0 = 0;  // hundredths of a second
    int64_t t1 = 0;
    std::string text;               // bytes of the text tokens; may hold invalid UTF-8
    std::vector<TokenData> tokens;  // text and timestamp tokens, no end-of-text
    float no_speech_prob = 0.0f;
};

// One decoding run's buffers (spectrogram, encoder output, KV caches, logits, results) over
// a shared Context. Lifetime: must not outlive its Context.
// Thread-safety: one call at a time; separate States may decode in parallel.
class State {
public:
    [[nodiscard]] static Result<std::unique_ptr<State>> create(const Context& context);
    ~State();

    // Decodes 16 kHz mono samples in 30 s windows into segments.
    // Errors: "decode: ..." for bad parameters. Audio shorter than 1 s gives no segments.
    [[nodiscard]] Result<void> full(const FullParams& params, std::span<const float> samples);
    const std::vector<Segment>& segments() const { return m_segments; }
    // Language of the last full decode (index into the language list).
    int language_id() const { return m_language_id; }

    // Lower-level steps, also used by tests.
    void compute_mel(std::span<const float> samples, int n_threads);
    // Requires: data holds n_mel × n_len values, band-major.
    [[nodiscard]] Result<void> set_mel(std::span<const float> data, int n_mel, int n_len);
    std::span<const float> mel() const;
    [[nodiscard]] Result<void> encode(int offset, int n_threads);
    // Decodes tokens of one sequence after n_past cached positions; logits for every token.
    [[nodiscard]] Result<void> decode(std::span<const Token> tokens, int n_past, int n_threads);
    // [rows][n_vocab] of the last decode.
    std::span<const float> logits() const;
    // Probabilities of each language for the encoded window (needs encode first).
    [[nodiscard]] Result<std::vector<float>> language_probs(int n_threads);

private:
    explicit State(const Context& context);
    Result<void> run_full(const FullParams& params, std::span<const float> samples);

    const Context& m_context;
    std::unique_ptr<detail::StateData> m_data;
    std::vector<Segment> m_segments;
    int m_language_id = 0;
};

}  // namespace ml::whisper
