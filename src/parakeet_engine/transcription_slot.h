#pragma once

#include <memory>

#include "audio/transcription/engine_slots.h"

namespace parakeet_engine {

class ParakeetEngine;

// The transcription service's view of the Parakeet engine: the same model, catalogue and gate,
// answered in the service's own row form; chunks decoded without a language, and no segment
// dropped for its confidence. Lifetime: shares the engine.
// Thread-safety: as the engine.
class TranscriptionAdapter final : public audio::transcription::ParakeetEngine {
public:
    explicit TranscriptionAdapter(std::shared_ptr<parakeet_engine::ParakeetEngine> engine);

    runtime::Task<bool> is_model_loaded() override;
    runtime::Task<std::optional<std::string>> get_current_model() override;
    std::string provider_name() const override { return "Parakeet (direct)"; }
    audio::transcription::EngineTraits traits() const override {
        return {"Parakeet", "Transcription failed: ", 0.0f};
    }
    runtime::Task<audio::transcription::EngineResult> transcribe(
        audio::transcription::ChunkAudio chunk) override;
    runtime::Task<Result<std::vector<audio::transcription::ParakeetModelRow>>> discover_models()
        override;
    runtime::Task<Result<void>> load_model(std::string name) override;

private:
    std::shared_ptr<parakeet_engine::ParakeetEngine> m_engine;
};

// Lets the transcription service create its Parakeet engine: the process's shared engine
// (made by parakeet_init on first use), seen through the adapter.
void install_transcription_slot();

}  // namespace parakeet_engine
