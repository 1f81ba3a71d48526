#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "audio/speech_model.h"
#include "result.h"

namespace audio {

// Settings of a VadSession. Requires: redemption_time > post_speech_pad >= pre_speech_pad, so
// every range the session cuts lies inside the audio it keeps.
struct VadConfig {
    std::chrono::nanoseconds pre_speech_pad{std::chrono::milliseconds(300)};
    std::chrono::nanoseconds post_speech_pad{std::chrono::milliseconds(400)};
    // Confirmed speech ends after silence strictly longer than this.
    std::chrono::nanoseconds redemption_time{std::chrono::milliseconds(600)};
    // A start is reported once speech has lasted strictly longer than this.
    std::chrono::nanoseconds min_speech_time{std::chrono::milliseconds(250)};
    uint64_t sample_rate = 16000;             // 8000 or 16000
    float positive_speech_threshold = 0.5f;   // a probability above it starts speech
    float negative_speech_threshold = 0.35f;  // a probability below it is a silent frame
};

// Speech has been confirmed; it started at `timestamp_ms`.
struct SpeechStart {
    uint64_t timestamp_ms = 0;
};

// Confirmed speech ended; `samples` cover start to end (the end includes the post-speech pad).
struct SpeechEnd {
    std::vector<float> samples;
    uint64_t start_timestamp_ms = 0;
    uint64_t end_timestamp_ms = 0;
};

using VadTransition = std::variant<SpeechStart, SpeechEnd>;

// Whether a SpeechEnd carries its samples; callers that keep audio of their own omit them.
enum class SpeechSamples { Copy, Omit };

// Runs a speech model over a stream, 30 ms frames at a time, and turns its probabilities into
// speech starts and ends with padded timestamps (milliseconds from the first sample fed).
// There is no reset: build a fresh session instead. Thread-safety: one thread at a time.
//
//   auto vad = TRY(VadSession::create(config));
//   for (auto& t : TRY(vad->process(samples))) ...
class VadSession {
public:
    // A session on the Silero model built into the program; errors as create_from_bytes.
    [[nodiscard]] static Result<std::unique_ptr<VadSession>> create(const VadConfig& config);
    // A session on the Silero model in `model_bytes`.
    // Errors: "Unsupported sample rate, use 8000 or 16000!", or the runtime's text.
    [[nodiscard]] static Result<std::unique_ptr<VadSession>> create_from_bytes(
        std::span<const std::byte> model_bytes, const VadConfig& config);
    // A session on any speech model (tests script one). Errors: the sample-rate error.
    [[nodiscard]] static Result<std::unique_ptr<VadSession>> create_with_model(
        std::unique_ptr<SpeechModel> model, const VadConfig& config);

    // Appends samples at the session's rate and runs every whole frame now available.
    // Returns transitions in frame order; with SpeechSamples::Omit each SpeechEnd has its times
    // only. On a model error, transitions of this call are dropped and the failed frame runs
    // again at the next call.
    [[nodiscard]] Result<std::vector<VadTransition>> process(
        std::span<const float> samples, SpeechSamples speech_samples = SpeechSamples::Copy);
    // One model run over one frame; the frame's speech probability.
    [[nodiscard]] Result<float> forward(std::span<const float> frame);

    // The kept audio from start_ms to end_ms (to the end of the kept audio when absent).
    // Errors: "Duration {}ms is outside of session audio range" for a bound outside it.
    [[nodiscard]] Result<std::vector<float>> get_speech(uint64_t start_ms,
                                                        std::optional<uint64_t> end_ms) const;

    std::chrono::nanoseconds processed_duration() const;
    std::chrono::nanoseconds current_silence_duration() const;
    std::size_t frame_samples() const { return m_frame_samples; }
    // The stream index of the first kept sample.
    uint64_t kept_audio_offset() const { return m_session_audio_offset; }

private:
    struct Silence {};
    struct Speech {
        uint64_t start_ms = 0;
        std::chrono::nanoseconds speech_time{0};
        bool start_reported = false;
    };

    VadSession(std::unique_ptr<SpeechModel> model, const VadConfig& config);
    [[nodiscard]] Result<SpeechEnd> end_speech(uint64_t start_ms, SpeechSamples speech_samples);
    // Indexes into m_session_audio of the kept audio from start_ms to end_ms; errors as
    // get_speech.
    [[nodiscard]] Result<std::pair<size_t, size_t>> speech_range(
        uint64_t start_ms, std::optional<uint64_t> end_ms) const;
    void trim_silent_audio();

    std::unique_ptr<SpeechModel> m_model;
    VadConfig m_config;
    std::size_t m_frame_samples;
    std::optional<uint64_t> m_speech_start_ms;
    std::vector<float> m_session_audio;
    uint64_t m_session_audio_offset = 0;
    uint64_t m_processed_samples = 0;
    uint64_t m_silent_samples = 0;
    std::variant<Silence, Speech> m_state;
    std::vector<float> m_frame;
};

}  // namespace audio
