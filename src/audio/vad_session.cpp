#include "audio/vad_session.h"

#include "logging/log.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio/silero_model.h"

namespace audio {
namespace {

using std::chrono::nanoseconds;

nanoseconds samples_to_duration(uint64_t samples, uint64_t rate) {
    const double seconds = static_cast<double>(samples) / static_cast<double>(rate);
    return nanoseconds(std::llround(seconds * 1e9));
}

uint64_t whole_ms(nanoseconds d) {
    return static_cast<uint64_t>(d.count() / 1'000'000);
}

Result<void> check_rate(uint64_t rate) {
    if (rate != 8000 && rate != 16000) return error("Unsupported sample rate, use 8000 or 16000!");
    return {};
}

}  // namespace

VadSession::VadSession(std::unique_ptr<SpeechModel> model, const VadConfig& config)
    : m_model(std::move(model)),
      m_config(config),
      m_frame_samples(static_cast<std::size_t>(config.sample_rate * 30 / 1000)) {
    m_frame.resize(m_frame_samples);
}

Result<std::unique_ptr<VadSession>> VadSession::create(const VadConfig& config) {
    return create_from_bytes(silero_model_bytes(), config);
}

Result<std::unique_ptr<VadSession>> VadSession::create_from_bytes(
    std::span<const std::byte> model_bytes, const VadConfig& config) {
    TRY(check_rate(config.sample_rate));
    auto model = TRY(SileroModel::create(model_bytes, static_cast<int64_t>(config.sample_rate)));
    return create_with_model(std::move(model), config);
}

Result<std::unique_ptr<VadSession>> VadSession::create_with_model(
    std::unique_ptr<SpeechModel> model, const VadConfig& config) {
    TRY(check_rate(config.sample_rate));
    return std::unique_ptr<VadSession>(new VadSession(std::move(model), config));
}

Result<float> VadSession::forward(std::span<const float> frame) {
    return m_model->forward(frame);
}

nanoseconds VadSession::processed_duration() const {
    return samples_to_duration(m_processed_samples, m_config.sample_rate);
}

nanoseconds VadSession::current_silence_duration() const {
    return samples_to_duration(m_silent_samples, m_config.sample_rate);
}

Result<std::vector<VadTransition>> VadSession::process(std::span<const float> samples,
                                                       SpeechSamples speech_samples) {
    m_session_audio.insert(m_session_audio.end(), samples.begin(), samples.end());
    std::vector<VadTransition> transitions;
    const uint64_t frame = m_frame_samples;
    const nanoseconds frame_duration = samples_to_duration(frame, m_config.sample_rate);
    uint64_t frames =
        (m_session_audio_offset + m_session_audio.size() - m_processed_samples) / frame;
    for (; frames > 0; --frames) {
        const auto at = static_cast<std::ptrdiff_t>(m_processed_samples - m_session_audio_offset);
        std::copy_n(m_session_audio.begin() + at, frame, m_frame.begin());
        const float p = TRY(forward(m_frame));
        m_silent_samples = p < m_config.negative_speech_threshold ? m_silent_samples + frame : 0;
        logging::trace("audio",
                       "performed silero inference vad_likelihood={} samples={} silent_samples={}",
                       p, frame, m_silent_samples);
        const nanoseconds silence = current_silence_duration();
        if (std::holds_alternative<Silence>(m_state)) {
            if (p > m_config.positive_speech_threshold) {
                const nanoseconds onset = processed_duration();
                const uint64_t start_ms =
                    onset > m_config.pre_speech_pad ? whole_ms(onset - m_config.pre_speech_pad) : 0;
                m_state = Speech{start_ms, nanoseconds(0), false};
            }
        } else {
            Speech& speech = std::get<Speech>(m_state);
            speech.speech_time += frame_duration;
            if (!speech.start_reported && speech.speech_time > m_config.min_speech_time) {
                speech.start_reported = true;
                m_speech_start_ms = speech.start_ms;
                transitions.emplace_back(SpeechStart{speech.start_ms});
            }
            if (p < m_config.negative_speech_threshold) {
                if (speech.start_reported && silence > m_config.redemption_time) {
                    transitions.emplace_back(TRY(end_speech(speech.start_ms, speech_samples)));
                } else if (!speech.start_reported) {
                    m_state = Silence{};
                }
            }
        }
        m_processed_samples += frame;
    }
    trim_silent_audio();
    return transitions;
}

Result<SpeechEnd> VadSession::end_speech(uint64_t start_ms, SpeechSamples speech_samples) {
    const uint64_t k = m_config.sample_rate / 1000;
    // The end of the last frame that was not silent.
    const uint64_t speech_end = (m_processed_samples + m_frame_samples - m_silent_samples) / k;
    const uint64_t end_ms =
        speech_end + static_cast<uint64_t>(m_config.post_speech_pad.count() / 1'000'000);
    SpeechEnd end{{}, start_ms, end_ms};
    if (speech_samples == SpeechSamples::Copy)
        end.samples = TRY(get_speech(start_ms, end_ms));
    else
        TRY(speech_range(start_ms, end_ms));
    // Keep the post-speech pad: drop up to and including the speech end's sample.
    const uint64_t cut = speech_end * k + 1;
    if (cut > m_session_audio_offset) {
        const uint64_t drop =
            std::min<uint64_t>(cut - m_session_audio_offset, m_session_audio.size());
        m_session_audio.erase(m_session_audio.begin(),
                              m_session_audio.begin() + static_cast<std::ptrdiff_t>(drop));
        m_session_audio_offset += drop;
    }
    m_speech_start_ms.reset();
    m_state = Silence{};
    return end;
}

// Without speech in progress only audio from the pre-speech pad before the next frame on is
// ever cut out, so older audio is dropped rather than kept for the whole silence (64 kB a
// second at 16 kHz otherwise). Dropped in steps of a second to keep the erase cheap.
void VadSession::trim_silent_audio() {
    if (!std::holds_alternative<Silence>(m_state)) return;
    const uint64_t k = m_config.sample_rate / 1000;
    const uint64_t pad = static_cast<uint64_t>(m_config.pre_speech_pad.count() / 1'000'000) * k;
    const uint64_t needed_from = m_processed_samples > pad + k ? m_processed_samples - pad - k : 0;
    if (needed_from < m_session_audio_offset + m_config.sample_rate) return;
    const uint64_t drop = needed_from - m_session_audio_offset;
    m_session_audio.erase(m_session_audio.begin(),
                          m_session_audio.begin() + static_cast<std::ptrdiff_t>(drop));
    m_session_audio_offset = needed_from;
}

Result<std::pair<size_t, size_t>> VadSession::speech_range(uint64_t start_ms,
                                                           std::optional<uint64_t> end_ms) const {
    const uint64_t k = m_config.sample_rate / 1000;
    const uint64_t kept_end = m_session_audio_offset + m_session_audio.size();
    const uint64_t start = start_ms * k;
    if (start < m_session_audio_offset || start > kept_end)
        return error(fmt::format("Duration {}ms is outside of session audio range", start_ms));
    uint64_t end = kept_end;
    if (end_ms) {
        end = *end_ms * k;
        if (end < start || end > kept_end)
            return error(fmt::format("Duration {}ms is outside of session audio range", *end_ms));
    }
    return std::pair<size_t, size_t>(start - m_session_audio_offset, end - m_session_audio_offset);
}

Result<std::vector<float>> VadSession::get_speech(uint64_t start_ms,
                                                  std::optional<uint64_t> end_ms) const {
    const auto [begin, end] = TRY(speech_range(start_ms, end_ms));
    return std::vector<float>(m_session_audio.begin() + static_cast<std::ptrdiff_t>(begin),
                              m_session_audio.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace audio
