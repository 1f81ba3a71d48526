#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "runtime/sync.h"
#include "runtime/task.h"

namespace ipc {
class AppHandle;
}
namespace speech_pack {
class PackEngine;
}

// The process-wide slots of the speech engines beside Whisper: Parakeet and the Japanese and
// Korean language packs (speech_pack::PackEngine). The engines plug in here at set-up. A slot's
// mutex is held only to copy or store the handle. Thread-safety: any thread.
namespace audio::transcription {

enum class ParakeetQuantization { FP32, Int8 };

// One row of the Parakeet catalogue, as validation reads it.
struct ParakeetModelRow {
    std::string name;
    bool available = false;
    ParakeetQuantization quantization = ParakeetQuantization::Int8;
};

// The Parakeet engine's interface.
class ParakeetEngine {
public:
    virtual ~ParakeetEngine() = default;
    virtual runtime::Task<bool> is_model_loaded() = 0;
    virtual runtime::Task<std::optional<std::string>> get_current_model() = 0;
    // 16 kHz mono samples. Errors: "No Parakeet model loaded. Please load a model first.", or
    // the engine's own.
    virtual runtime::Task<Result<std::string>> transcribe_audio(std::vector<float> samples) = 0;
    // The catalogue in its order, with the state of each file.
    virtual runtime::Task<Result<std::vector<ParakeetModelRow>>> discover_models() = 0;
    // Passes the local-AI gate ("Parakeet model"), then loads.
    virtual runtime::Task<Result<void>> load_model(std::string name) = 0;
};

std::shared_ptr<ParakeetEngine> parakeet_engine();
std::shared_ptr<speech_pack::PackEngine> kotoba_engine();
std::shared_ptr<speech_pack::PackEngine> korean_engine();

// Fill or empty a slot (the engines' initialisation, and tests).
void set_parakeet_engine(std::shared_ptr<ParakeetEngine> engine);
void set_kotoba_engine(std::shared_ptr<speech_pack::PackEngine> engine);
void set_korean_engine(std::shared_ptr<speech_pack::PackEngine> engine);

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
