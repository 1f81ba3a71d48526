#include "audio/transcription/provider.h"

#include <fmt/format.h>

namespace audio::transcription {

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

}  // namespace audio::transcription
