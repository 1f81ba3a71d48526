#include "ml/whisper/state.h"

#include <algorithm>
#include <cmath>

#include "ml/whisper/context.h"
#include "ml/whisper/detail/state_data.h"

namespace ml::whisper {

State::State(const Context& context)
    : m_context(context), m_data(std::make_unique<detail::StateData>(context)) {}

State::~State() = default;

Result<void> State::full(const FullParams& params, std::span<const float> samples) {
    try {
        return run_full(params, samples);
    } catch (const std::bad_alloc&) {
        return error("decode: out of memory");
    }
}

Result<std::unique_ptr<State>> State::create(const Context& context) {
    return std::unique_ptr<State>(new State(context));
}

void State::compute_mel(std::span<const float> samples, int n_threads) {
    detail::ensure_pool(*m_data, n_threads);
    const auto& model = m_context.model();
    m_data->mel =
        log_mel_spectrogram(samples, model.mel_filters(), model.n_mel_filters(), *m_data->pool);
    m_data->encoded = false;
}

Result<void> State::set_mel(std::span<const float> data, int n_mel, int n_len) {
    if (n_mel != m_context.hparams().n_mels || n_len < 0 ||
        data.size() != static_cast<size_t>(n_mel) * static_cast<size_t>(n_len))
        return error("set mel: size does not match the model");
    m_data->mel.n_mel = n_mel;
    m_data->mel.n_len = n_len;
    m_data->mel.n_len_org = n_len;
    m_data->mel.data.assign(data.begin(), data.end());
    m_data->encoded = false;
    return {};
}

std::span<const float> State::mel() const {
    return m_data->mel.data;
}

Result<void> State::encode(int offset, int n_threads) {
    detail::ensure_pool(*m_data, n_threads);
    return detail::encode(*m_data, offset);
}

Result<void> State::decode(std::span<const Token> tokens, int n_past, int n_threads) {
    detail::ensure_pool(*m_data, n_threads);
    const int slot = 0;
    return detail::decode(*m_data, std::span<const int>(&slot, 1), tokens,
                          static_cast<int>(tokens.size()), n_past, true);
}

std::span<const float> State::logits() const {
    return m_data->logits;
}

Result<std::vector<float>> State::language_probs(int n_threads) {
    const Vocabulary& vocab = m_context.vocabulary();
    if (!vocab.is_multilingual()) return error("detect language: the model is English-only");
    const Token sot = vocab.sot();
    TRY(decode(std::span<const Token>(&sot, 1), 0, n_threads));
    const auto logits = this->logits();
    std::vector<float> probs(static_cast<size_t>(vocab.n_languages()));
    float max = -INFINITY;
    for (int i = 0; i < vocab.n_languages(); ++i) {
        probs[i] = logits[vocab.language_token(i)];
        max = std::max(max, probs[i]);
    }
    float sum = 0.0f;
    for (float& p : probs) sum += (p = std::exp(p - max));
    for (float& p : probs) p /= sum;
    return probs;
}

}  // namespace ml::whisper
