// The full decode: 30 s windows, language detection, temperature fallback, segments.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ml/whisper/context.h"
#include "ml/whisper/detail/search.h"
#include "ml/whisper/detail/state_data.h"
#include "ml/whisper/logits_filter.h"
#include "ml/whisper/state.h"
#include "ml/whisper/token_times.h"

namespace ml::whisper {
namespace {

// Temperatures tried in order: the first, then +inc while at most 1.0.
std::vector<float> temperatures(const FullParams& p) {
    std::vector<float> out{p.temperature};
    if (p.temperature_inc > 0.0f)
        for (float t = p.temperature + p.temperature_inc; t < 1.0f + 1e-4f; t += p.temperature_inc)
            out.push_back(t);
    return out;
}

// Splits the window's tokens into segments at timestamp tokens.
std::vector<Segment> make_segments(const std::vector<TokenData>& tokens, const Vocabulary& v,
                                   const FullParams& p, int seek, int seek_delta,
                                   float no_speech_prob) {
    const Token beg = v.timestamp_begin();
    std::vector<Segment> out;
    Segment current;
    current.t0 =
        !tokens.empty() && tokens.front().id >= beg ? seek + 2 * (tokens.front().id - beg) : seek;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TokenData& t = tokens[i];
        if (t.id == v.eot()) continue;
        if (!p.single_segment && t.id > beg) {
            const int64_t t1 = seek + 2 * (t.id - beg);
            current.tokens.push_back(t);
            // A pair of timestamps closes the segment; the second opens the next one.
            while (i + 1 < tokens.size() && tokens[i + 1].id > beg)
                current.tokens.push_back(tokens[++i]);
            if (!current.text.empty()) {
                current.t1 = t1;
                current.no_speech_prob = no_speech_prob;
                out.push_back(std::move(current));
            }
            current = Segment();
            current.t0 = t1;
            continue;
        }
        current.tokens.push_back(t);
        if (t.id < v.eot()) current.text += v.text(t.id);
    }
    if (!current.text.empty()) {
        current.t1 = seek + seek_delta;
        current.no_speech_prob = no_speech_prob;
        out.push_back(std::move(current));
    }
    return out;
}

}  // namespace

Result<void> State::run_full(const FullParams& params, std::span<const float> samples) {
    m_segments.clear();
    const Vocabulary& vocab = m_context.vocabulary();
    detail::ensure_pool(*m_data, params.n_threads);
    compute_mel(samples, params.n_threads);

    const int seek_start = 0;
    const int seek_end = m_data->mel.n_len_org;
    // Under one second of audio there is nothing to decode.
    if (seek_end < seek_start + 100) return {};

    // Language: given, or detected from the first window.
    m_language_id = 0;
    const bool detect = params.language.empty() || params.language == "auto";
    // The window detection encoded serves the first decode too.
    int encoded_seek = -1;
    if (vocab.is_multilingual()) {
        if (detect) {
            TRY(encode(seek_start, params.n_threads));
            encoded_seek = seek_start;
            auto probs = TRY(language_probs(params.n_threads));
            m_language_id =
                static_cast<int>(std::max_element(probs.begin(), probs.end()) - probs.begin());
        } else {
            auto id = Vocabulary::language_id(params.language);
            if (!id || *id >= vocab.n_languages())
                return error("decode: unknown language '" + params.language + "'");
            m_language_id = *id;
        }
    }

    std::vector<Token> prompt{vocab.sot()};
    if (vocab.is_multilingual()) {
        prompt.push_back(vocab.language_token(m_language_id));
        prompt.push_back(params.translate ? vocab.translate() : vocab.transcribe());
    }
    if (params.no_timestamps) prompt.push_back(vocab.no_timestamps());

    const LogitsFilter filter(vocab, params);
    const auto temps = temperatures(params);
    int seek = seek_start;
    uint32_t seed = params.seed;
    while (seek + 100 < seek_end) {
        if (seek != encoded_seek) TRY(encode(seek, params.n_threads));
        encoded_seek = -1;
        detail::WindowResult window;
        for (size_t it = 0; it < temps.size(); ++it) {
            detail::WindowInput input{params, filter, prompt, temps[it], seek, seek_end, seed};
            seed += 1000;
            window = TRY(detail::decode_window(*m_data, input));
            const bool last = it + 1 == temps.size();
            const bool silent = window.no_speech_prob > params.no_speech_thold;
            const bool low_logprob = window.best.avg_logprobs < params.logprob_thold;
            if (last || !(window.best.failed || (low_logprob && !silent))) break;
        }

        detail::Sequence& best = window.best;
        int seek_delta =
            best.seek_delta > 0 ? best.seek_delta : std::min(seek_end - seek, 100 * kChunkSeconds);
        const bool no_speech = window.no_speech_prob > params.no_speech_thold &&
                               best.avg_logprobs < params.logprob_thold;
        if (!no_speech) {
            best.tokens.resize(static_cast<size_t>(
                std::clamp<int>(best.result_len, 0, static_cast<int>(best.tokens.size()))));
            auto segments =
                make_segments(best.tokens, vocab, params, seek, seek_delta, window.no_speech_prob);
            for (Segment& segment : segments) {
                // A window's last segment may claim the whole 30 s; the audio ends earlier.
                segment.t1 = std::max(segment.t0, std::min<int64_t>(segment.t1, seek_end));
                if (params.token_timestamps) {
                    assign_token_times(segment, vocab, seek, seek_end);
                    if (params.max_len > 0) {
                        for (Segment& part : wrap_segment(segment, vocab, params.max_len))
                            m_segments.push_back(std::move(part));
                        continue;
                    }
                }
                m_segments.push_back(std::move(segment));
            }
        } else {
            seek_delta = std::min(seek_end - seek, 100 * kChunkSeconds);
        }
        seek += std::max(1, seek_delta);
    }
    return {};
}

}  // namespace ml::whisper
