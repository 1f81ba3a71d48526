#pragma once

#include <memory>
#include <optional>
#include <string>

#include "result.h"
#include "runtime/task.h"

namespace ipc {
class AppHandle;
class CommandTable;
}  // namespace ipc
namespace whisper_engine {
class WhisperEngine;
}
namespace speech_pack {
class PackEngine;
}

// The speech engine of a recording: which one, readied with its model before the first chunk,
// and the validation that a local recording may start.
namespace audio::transcription {

class ParakeetEngine;
class TranscriptionProvider;

// A shared handle to one of the speech engines; copies share the engine.
class TranscriptionEngine {
public:
    enum class Kind { Whisper, Parakeet, Kotoba, Korean, Provider };

    static TranscriptionEngine whisper(std::shared_ptr<whisper_engine::WhisperEngine> engine);
    static TranscriptionEngine parakeet(std::shared_ptr<ParakeetEngine> engine);
    static TranscriptionEngine kotoba(std::shared_ptr<speech_pack::PackEngine> engine);
    static TranscriptionEngine korean(std::shared_ptr<speech_pack::PackEngine> engine);
    static TranscriptionEngine provider(std::shared_ptr<TranscriptionProvider> provider);

    Kind kind() const { return m_kind; }
    runtime::Task<bool> is_model_loaded() const;
    // Kotoba and Korean name their one fixed model.
    runtime::Task<std::optional<std::string>> get_current_model() const;
    // "Whisper (direct)", "Parakeet (direct)", "Kotoba Whisper (Japanese)", "Korean Whisper
    // (Korean)", or the provider's own name.
    std::string provider_name() const;

    // The engine of the handle's kind; null for the other kinds.
    const std::shared_ptr<whisper_engine::WhisperEngine>& whisper_engine() const {
        return m_whisper;
    }
    const std::shared_ptr<ParakeetEngine>& parakeet_engine() const { return m_parakeet; }
    const std::shared_ptr<speech_pack::PackEngine>& language_pack() const { return m_pack; }
    const std::shared_ptr<TranscriptionProvider>& pluggable() const { return m_provider; }

private:
    explicit TranscriptionEngine(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::shared_ptr<whisper_engine::WhisperEngine> m_whisper;
    std::shared_ptr<ParakeetEngine> m_parakeet;
    std::shared_ptr<speech_pack::PackEngine> m_pack;
    std::shared_ptr<TranscriptionProvider> m_provider;
};

// The engine for a recording, chosen by the stored language preference ("ja", "ko") and
// then the stored configuration, with its model loaded. A missing language pack falls back
// to Whisper. Errors: the texts the worker reports ("Parakeet engine not initialized. This
// should not happen after validation.", the Whisper start-up's, the packs' load texts).
runtime::Task<Result<TranscriptionEngine>> get_or_init_transcription_engine(ipc::AppHandle app);

// The shared Whisper engine with a model loaded. A loaded model is kept unless the configured
// one is Available; a configured model that is not Available falls back to the first
// Available one. `pack_fallback`: reached because a language pack is missing, so the stored
// provider does not name a Whisper model and the first Available model is taken.
runtime::Task<Result<std::shared_ptr<whisper_engine::WhisperEngine>>> get_or_init_whisper(
    ipc::AppHandle app, bool pack_fallback = false);

// Makes sure the engine a local recording will use holds a model. Errors are sentences for
// the user ("No Whisper models are available. Please download a model to enable
// transcription.", "Provider 'x' is not supported for local transcription. ...").
runtime::Task<Result<void>> validate_transcription_model_ready(ipc::AppHandle app);
runtime::Task<Result<void>> validate_provider(ipc::AppHandle app, std::string provider);
// The name of the Whisper model that is ready (a loaded one is kept whatever is configured).
runtime::Task<Result<std::string>> whisper_validate_model_ready_with_config(ipc::AppHandle app);

// Row `preload_local_transcription_model` (async).
void register_commands(ipc::CommandTable& table);

}  // namespace audio::transcription
