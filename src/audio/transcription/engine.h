#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The speech engine of a recording: which one, readied with its model before the first chunk,
// and the validation that a local recording may start.
namespace audio::transcription {

class LanguagePackEngine;
class ParakeetEngine;
class SpeechEngine;
class TranscriptionProvider;
class WhisperEngine;

// A shared handle to one of the speech engines; copies share the engine.
class TranscriptionEngine {
public:
    enum class Kind { Whisper, Parakeet, Kotoba, Korean, Provider };

    // Requires: a non-null engine.
    static TranscriptionEngine whisper(std::shared_ptr<WhisperEngine> engine);
    static TranscriptionEngine parakeet(std::shared_ptr<ParakeetEngine> engine);
    static TranscriptionEngine kotoba(std::shared_ptr<LanguagePackEngine> engine);
    static TranscriptionEngine korean(std::shared_ptr<LanguagePackEngine> engine);
    static TranscriptionEngine provider(std::shared_ptr<TranscriptionProvider> provider);

    Kind kind() const { return m_kind; }
    runtime::Task<bool> is_model_loaded() const;
    // Kotoba and Korean name their one fixed model.
    runtime::Task<std::optional<std::string>> get_current_model() const;
    // "Whisper (direct)", "Parakeet (direct)", "Kotoba Whisper (Japanese)", "Korean Whisper
    // (Korean)", or the provider's own name.
    std::string provider_name() const;
    // The engine, whatever its kind: chunks are transcribed through it.
    SpeechEngine& engine() const { return *m_engine; }

private:
    TranscriptionEngine(Kind kind, std::shared_ptr<SpeechEngine> engine);

    Kind m_kind;
    std::shared_ptr<SpeechEngine> m_engine;  // never null
};

enum class PackLanguage { Japanese, Korean };

// The engine for a recording, chosen by the stored language preference ("ja", "ko") and
// then the stored configuration, with its model loaded. A missing language pack falls back
// to Whisper. Errors: the texts the worker reports ("Parakeet engine not initialized. This
// should not happen after validation.", the Whisper start-up's, the packs' load texts).
runtime::Task<Result<TranscriptionEngine>> get_or_init_transcription_engine(ipc::AppHandle app);

// The shared Whisper engine with a model loaded. A loaded model is kept unless the configured
// one is Available; a configured model that is not Available falls back to the first
// Available one. `pack_fallback`: reached because a language pack is missing, so the stored
// provider does not name a Whisper model and the first Available model is taken.
runtime::Task<Result<std::shared_ptr<WhisperEngine>>> get_or_init_whisper(
    ipc::AppHandle app, bool pack_fallback = false);

// The language pack's engine when it exists and holds its model; empty otherwise. Loads
// nothing.
runtime::Task<std::optional<TranscriptionEngine>> loaded_language_pack(PackLanguage language);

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
