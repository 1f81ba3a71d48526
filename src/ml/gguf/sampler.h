#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "ml/gguf/tokenizer.h"

namespace ml::gguf {

struct SamplingParams {
    // 1 (or a temperature of 0) is greedy: the highest logit, the lowest id on a tie.
    int top_k = 1;
    float temperature = 0.0f;
    uint64_t seed = 0;
};

// Picks the next token from logits: greedy, or top-k with temperature from a seeded generator.
// Thread-safety: one thread at a time.
class Sampler {
public:
    explicit Sampler(SamplingParams params) : m_params(params), m_random(params.seed) {}
    // Requires: logits is not empty.
    TokenId sample(std::span<const float> logits);

private:
    SamplingParams m_params;
    std::mt19937_64 m_random;
};

}  // namespace ml::gguf
