#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task.h"

// The failure of one chunk's transcription, and the interface of an engine that plugs into the
// transcription service.
namespace audio::transcription {

class TranscriptionError {
public:
    enum class Kind { NoModelLoaded, AudioTooShort, EngineFailed, UnsupportedLanguage };

    static TranscriptionError no_model_loaded() { return {Kind::NoModelLoaded, 0, 0, {}}; }
    static TranscriptionError audio_too_short(std::size_t samples, std::size_t minimum) {
        return {Kind::AudioTooShort, samples, minimum, {}};
    }
    static TranscriptionError engine_failed(std::string message) {
        return {Kind::EngineFailed, 0, 0, std::move(message)};
    }
    static TranscriptionError unsupported_language(std::string language) {
        return {Kind::UnsupportedLanguage, 0, 0, std::move(language)};
    }

    Kind kind() const { return m_kind; }
    // "No transcription model is loaded", "Audio too short: 1000 samples (minimum 1600)",
    // "Transcription engine failed: <message>", "Language 'xx' is not supported by this
    // provider".
    std::string display() const;

    bool operator==(const TranscriptionError&) const = default;

private:
    TranscriptionError(Kind kind, std::size_t samples, std::size_t minimum, std::string text)
        : m_kind(kind), m_samples(samples), m_minimum(minimum), m_text(std::move(text)) {}

    Kind m_kind;
    std::size_t m_samples;
    std::size_t m_minimum;
    std::string m_text;
};

// What a pluggable engine recognised in one chunk.
struct ProviderTranscript {
    std::string text;
    std::optional<float> confidence;
    bool partial = false;
};

// A speech engine outside the built-in ones. No built-in engine implements it; an engine added
// later implements these four operations and is handed to the service as a TranscriptionEngine.
// Thread-safety: implementations are called from any runtime thread.
class TranscriptionProvider {
public:
    virtual ~TranscriptionProvider() = default;
    // `samples`: 16 kHz mono.
    virtual runtime::Task<std::expected<ProviderTranscript, TranscriptionError>> transcribe(
        std::vector<float> samples, std::optional<std::string> language) = 0;
    virtual runtime::Task<bool> is_model_loaded() = 0;
    virtual runtime::Task<std::optional<std::string>> get_current_model() = 0;
    // A short display name for log lines.
    virtual std::string_view provider_name() const = 0;
};

class SpeechEngine;
// The provider as the transcription service's engines are seen: the language preference goes
// with every chunk, the provider's failures pass through unchanged. Requires: non-null.
std::shared_ptr<SpeechEngine> provider_speech_engine(
    std::shared_ptr<TranscriptionProvider> provider);

}  // namespace audio::transcription
