#pragma once

#include <span>
#include <vector>

#include "ml/whisper/detail/state_data.h"
#include "ml/whisper/logits_filter.h"
#include "ml/whisper/state.h"

namespace ml::whisper::detail {

// One decoded candidate of a window.
struct Sequence {
    std::vector<TokenData> tokens;  // as chosen, the end token included when reached
    double sum_logprobs = 0.0;
    double avg_logprobs = 0.0;
    double score = 0.0;
    double entropy = 0.0;
    int result_len = 0;  // tokens that make up the result
    int seek_delta = 0;  // frames the window advances by
    bool completed = false;
    bool failed = false;
};

struct WindowInput {
    const FullParams& params;
    const LogitsFilter& filter;
    std::span<const Token> prompt;
    float temperature = 0.0f;
    int seek = 0;
    int seek_end = 0;
    uint32_t seed = 0;
};

struct WindowResult {
    Sequence best;
    float no_speech_prob = 0.0f;
};

// Decodes one encoded window: greedy argmax, top-k beam search with patience at
// temperature 0, or best-of sampling above 0; scores candidates and returns the best.
Result<WindowResult> decode_window(StateData& state, const WindowInput& input);

// Fills score, averages and entropy as the fallback test reads them.
void score_sequence(Sequence& sequence, float length_penalty);

}  // namespace ml::whisper::detail
