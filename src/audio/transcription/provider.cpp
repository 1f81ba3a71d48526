#include "audio/transcription/provider.h"

#include <fmt/format.h>

#include "audio/transcription/speech_engine.h"
#include "preferences/language_preference.h"

namespace audio::transcription {
namespace {

// A pluggable provider behind the engines' interface.
// Thread-safety: as the provider.
class ProviderEngine final : public SpeechEngine {
public:
    explicit ProviderEngine(std::shared_ptr<TranscriptionProvider> provider)
        : m_provider(std::move(provider)) {}

    runtime::Task<bool> is_model_loaded() override {
        co_return co_await m_provider->is_model_loaded();
    }
    runtime::Task<std::optional<std::string>> get_current_model() override {
        co_return co_await m_provider->get_current_model();
    }
    std::string provider_name() const override { return std::string(m_provider->provider_name()); }
    EngineTraits traits() const override { return {provider_name()}; }

    runtime::Task<EngineResult> transcribe(ChunkAudio chunk) override {
        auto language = preferences::get_language_preference_internal();
        auto decoded = co_await m_provider->transcribe(std::move(chunk.samples), language);
        if (!decoded) {
            auto cause = decoded.error().display();
            co_return std::unexpected(EngineFailure{std::move(decoded.error()), std::move(cause)});
        }
        EngineTranscript out;
        out.transcript.text = std::move(decoded->text);
        out.transcript.confidence = decoded->confidence;
        out.transcript.partial = decoded->partial;
        out.log_detail = fmt::format(" ({}, partial: {})",
                                     decoded->confidence
                                         ? fmt::format("confidence: {:.2f}", *decoded->confidence)
                                         : std::string("no confidence"),
                                     decoded->partial);
        co_return out;
    }

private:
    std::shared_ptr<TranscriptionProvider> m_provider;
};

}  // namespace

std::string TranscriptionError::display() const {
    switch (m_kind) {
        case Kind::NoModelLoaded:
            return "No transcription model is loaded";
        case Kind::AudioTooShort:
            return fmt::format("Audio too short: {} samples (minimum {})", m_samples, m_minimum);
        case Kind::EngineFailed:
            return fmt::format("Transcription engine failed: {}", m_text);
        case Kind::UnsupportedLanguage:
            return fmt::format("Language '{}' is not supported by this provider", m_text);
    }
    return {};
}

std::shared_ptr<SpeechEngine> provider_speech_engine(
    std::shared_ptr<TranscriptionProvider> provider) {
    return std::make_shared<ProviderEngine>(std::move(provider));
}

}  // namespace audio::transcription
