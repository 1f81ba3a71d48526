#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/transcription/speech_engine.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The process-wide slots of the speech engines, and what the engine selection asks of each
// beyond the SpeechEngine interface. The engines plug in here at set-up, each through an
// adapter in its own folder: Whisper (its own slot, reached through install_whisper_slot),
// Parakeet, and the Japanese and Korean language packs. A slot's mutex is held only to copy or
// store the handle. Thread-safety: any thread.
namespace audio::transcription {

// One row of the Whisper catalogue, as the start-up reads it.
struct WhisperModelRow {
    std::string name;
    bool available = false;
    std::string status;  // in debug form, for log lines
    std::filesystem::path path;
    // The start-up's refusal of this model when no other is available; empty when available.
    std::string unavailable_text;
};

// The Whisper engine's interface.
class WhisperEngine : public SpeechEngine {
public:
    // The catalogue in its order, with the state of each file.
    virtual runtime::Task<std::vector<WhisperModelRow>> discover_models() = 0;
    // Passes the local-AI gate, then loads the named Available model.
    virtual runtime::Task<Result<void>> load_model(std::string name) = 0;
    // True when a model was loaded.
    virtual runtime::Task<bool> unload_model() = 0;
};

enum class ParakeetQuantization { FP32, Int8 };

// One row of the Parakeet catalogue, as validation reads it.
struct ParakeetModelRow {
    std::string name;
    bool available = false;
    ParakeetQuantization quantization = ParakeetQuantization::Int8;
};

// The Parakeet engine's interface.
class ParakeetEngine : public SpeechEngine {
public:
    // The catalogue in its order, with the state of each file.
    virtual runtime::Task<Result<std::vector<ParakeetModelRow>>> discover_models() = 0;
    // Passes the local-AI gate ("Parakeet model"), then loads.
    virtual runtime::Task<Result<void>> load_model(std::string name) = 0;
};

// A language pack's interface: one fixed model.
class LanguagePackEngine : public SpeechEngine {
public:
    // Passes the local-AI gate, then loads the pack's model (a no-op when it is loaded).
    // Errors: the pack's load texts.
    virtual runtime::Task<Result<void>> load_model() = 0;
};

// How the transcription service reaches the Whisper engine's own slot.
struct WhisperSlot {
    // The shared engine, or null before it is created.
    std::function<std::shared_ptr<WhisperEngine>()> get;
    // Creates the shared engine once. Errors: "Failed to initialize whisper engine: <cause>".
    std::function<Result<void>()> init;
};
// The Whisper engine installs its slot at set-up; until then there is no Whisper engine.
void install_whisper_slot(WhisperSlot slot);
std::shared_ptr<WhisperEngine> shared_whisper_engine();
// Errors: the slot's, or without one "Failed to initialize whisper engine: not available in
// this build".
[[nodiscard]] Result<void> init_whisper_engine();

std::shared_ptr<ParakeetEngine> parakeet_engine();
std::shared_ptr<LanguagePackEngine> kotoba_engine();
std::shared_ptr<LanguagePackEngine> korean_engine();

// Fill or empty a slot (the engines' initialisation, and tests).
void set_parakeet_engine(std::shared_ptr<ParakeetEngine> engine);
void set_kotoba_engine(std::shared_ptr<LanguagePackEngine> engine);
void set_korean_engine(std::shared_ptr<LanguagePackEngine> engine);

// How parakeet_init creates the engine; empty (the default): no Parakeet engine in this process.
using ParakeetFactory = std::function<Result<std::shared_ptr<ParakeetEngine>>()>;
void set_parakeet_factory(ParakeetFactory factory);

// Succeeds when the Parakeet slot holds an engine, creating it through the factory when it is
// empty. Errors: the factory's, or without one "Failed to initialize Parakeet engine: not
// available in this build".
runtime::Task<Result<void>> parakeet_init();

// The name of the Parakeet model that is ready, loading the configured one or the first
// available Int8 one. Errors: "Parakeet engine not initialized", "Failed to discover Parakeet
// models: ...", "No Parakeet models are available. Please download a model to enable fast
// transcription.", "Failed to load Parakeet model <name>: ...".
runtime::Task<Result<std::string>> parakeet_validate_model_ready_with_config(ipc::AppHandle app);

}  // namespace audio::transcription
