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
namespace ml::whisper {
class Context;
}

// The process-wide slots of the speech engines beside Whisper: Parakeet and the Japanese and
// Korean language packs. This build fills none of them at start-up; the engines plug in here.
// A slot's mutex is held only to copy or store the handle. Thread-safety: any thread.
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

// A language pack: one fixed Whisper model for one language, decoded directly by the chunk
// transcription while its read lock is held. Loads and unloads wait for decodes.
// Lifetime: shared by the slot and the recordings that use it.
class LanguagePackEngine {
public:
    enum class Language { Japanese, Korean };

    LanguagePackEngine(Language language, std::filesystem::path models_dir);
    LanguagePackEngine(const LanguagePackEngine&) = delete;
    LanguagePackEngine& operator=(const LanguagePackEngine&) = delete;

    Language language() const { return m_language; }
    // "ggml-kotoba-whisper-v2.0-q5_0.bin" or "whisper-medium-korean.bin".
    std::string_view file_name() const;
    // "Kotoba" or "Korean", as log lines and error texts name the pack.
    std::string_view label() const;

    runtime::Task<bool> is_model_loaded();
    // Passes the local-AI gate ("Kotoba model" / "Korean model"), then builds the model on the
    // blocking pool. Errors: the gate's, "Kotoba model file not found at <path>. Please
    // download it first.", or the model file's.
    runtime::Task<Result<void>> load_model();

    // Runs `work` on the blocking pool with the loaded model (null when none) while holding the
    // model's read lock.
    runtime::Task<Result<std::string>> with_model(
        std::function<Result<std::string>(const ml::whisper::Context*)> work);

private:
    const Language m_language;
    const std::filesystem::path m_models_dir;
    runtime::AsyncRwLock m_lock{"language pack model"};
    std::shared_ptr<const ml::whisper::Context> m_context;  // guarded by m_lock
};

std::shared_ptr<ParakeetEngine> parakeet_engine();
std::shared_ptr<LanguagePackEngine> kotoba_engine();
std::shared_ptr<LanguagePackEngine> korean_engine();

// Fill or empty a slot (the engines' initialisation, and tests).
void set_parakeet_engine(std::shared_ptr<ParakeetEngine> engine);
void set_kotoba_engine(std::shared_ptr<LanguagePackEngine> engine);
void set_korean_engine(std::shared_ptr<LanguagePackEngine> engine);

// Succeeds when the Parakeet slot holds an engine. This build has no Parakeet engine to
// create: "Failed to initialize Parakeet engine: not available in this build".
runtime::Task<Result<void>> parakeet_init();

// The name of the Parakeet model that is ready, loading the configured one or the first
// available Int8 one. Errors: "Parakeet engine not initialized", "Failed to discover Parakeet
// models: ...", "No Parakeet models are available. Please download a model to enable fast
// transcription.", "Failed to load Parakeet model <name>: ...".
runtime::Task<Result<std::string>> parakeet_validate_model_ready_with_config(ipc::AppHandle app);

}  // namespace audio::transcription
