#pragma once

#include <memory>

#include "audio/transcription/engine_slots.h"

namespace whisper_engine {

class WhisperEngine;

// The transcription service's view of the Whisper engine: the same model and catalogue, chunks
// decoded with the language preference and word times. Lifetime: shares the engine.
// Thread-safety: as the engine.
class TranscriptionAdapter final : public audio::transcription::WhisperEngine {
public:
    explicit TranscriptionAdapter(std::shared_ptr<whisper_engine::WhisperEngine> engine);

    runtime::Task<bool> is_model_loaded() override;
    runtime::Task<std::optional<std::string>> get_current_model() override;
    std::string provider_name() const override { return "Whisper (direct)"; }
    audio::transcription::EngineTraits traits() const override { return {"Whisper"}; }
    runtime::Task<audio::transcription::EngineResult> transcribe(
        audio::transcription::ChunkAudio chunk) override;

    runtime::Task<std::vector<audio::transcription::WhisperModelRow>> discover_models() override;
    runtime::Task<Result<void>> load_model(std::string name) override;
    runtime::Task<bool> unload_model() override;

private:
    std::shared_ptr<whisper_engine::WhisperEngine> m_engine;
};

// Lets the transcription service reach the process's shared engine (engine_slot.h) through
// the adapter.
void install_transcription_slot();

}  // namespace whisper_engine
