/*
 * Picks a token from logits: the argmax when greedy, else a draw among the k highest logits
 * weighted by a temperature softmax, using the generator seeded at construction so equal seeds
 * repeat their picks.
 */
#include "ml/gguf/sampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace ml::gguf {

TokenId Sampler::sample(std::span<const float> logits) {
    if (m_params.top_k == 1 || m_params.temperature <= 0.0f) {
        size_t best = 0;
        for (size_t i = 1; i < logits.size(); ++i)
            if (logits[i] > logits[best]) best = i;
        return static_cast<TokenId>(best);
    }
    const size_t k =
        m_params.top_k <= 0 ? logits.size() : std::min<size_t>(m_params.top_k, logits.size());
    std::vector<TokenId> ids(logits.size());
    std::iota(ids.begin(), ids.end(), 0);
    std::partial_sort(ids.begin(), ids.begin() + static_cast<long>(k), ids.end(),
                      [&](TokenId a, TokenId b) {
                          return logits[a] > logits[b] || (logits[a] == logits[b] && a < b);
                      });
    std::vector<double> weights(k);
    // Subtracting the top logit keeps each exponent at or below zero; logits 2 and 1 at
    // temperature 1 weigh 1 and 0.37, picked about 73% and 27% of the time.
    const double top = logits[ids[0]];
    for (size_t i = 0; i < k; ++i)
        weights[i] = std::exp((logits[ids[i]] - top) / m_params.temperature);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    return ids[pick(m_random)];
}

}  // namespace ml::gguf
