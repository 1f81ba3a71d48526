#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "audio/transcription/engine_slots.h"

namespace speech_pack {

class PackEngine;
class PackSlot;

// How the transcription service names one pack.
struct PackVoice {
    std::string_view provider_name;   // "Korean Whisper (Korean)", in log lines
    std::string_view model_name;      // "whisper-medium-korean", the pack's one model
    std::string_view failure_prefix;  // "Korean transcription failed: ", to the interface
};

// The transcription service's view of a language pack: chunks decoded in the pack's language
// under the model's read lock, on the blocking pool. Lifetime: shares the engine; `voice`
// outlives it. Thread-safety: as the engine.
class PackTranscription final : public audio::transcription::LanguagePackEngine {
public:
    PackTranscription(std::shared_ptr<PackEngine> engine, const PackVoice& voice);

    runtime::Task<bool> is_model_loaded() override;
    runtime::Task<std::optional<std::string>> get_current_model() override;
    std::string provider_name() const override { return std::string(m_voice.provider_name); }
    audio::transcription::EngineTraits traits() const override;
    // Fewer than 1,600 samples give "" without decoding. Errors: "Korean model not loaded",
    // "Failed to create whisper state: ...", "Korean transcription failed: ...".
    runtime::Task<audio::transcription::EngineResult> transcribe(
        audio::transcription::ChunkAudio chunk) override;
    runtime::Task<Result<void>> load_model() override;

private:
    std::shared_ptr<PackEngine> m_engine;
    const PackVoice& m_voice;
};

using TranscriptionSlotFill =
    std::function<void(std::shared_ptr<audio::transcription::LanguagePackEngine>)>;
// Hands every engine `slot` creates to `fill` (a slot of the transcription service), seen
// through the adapter. `voice` outlives the slot.
void install_transcription_slot(PackSlot& slot, const PackVoice& voice, TranscriptionSlotFill fill);

}  // namespace speech_pack
