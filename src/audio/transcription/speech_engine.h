#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/transcription/provider.h"
#include "runtime/task.h"

// The one interface through which the transcription service reaches a speech engine. Each
// engine implements it in its own folder (whisper_engine/, parakeet_engine/, speech_pack/ for
// the two language packs); a pluggable TranscriptionProvider is seen through it as well.
//
//   auto result = co_await engine.transcribe({std::move(samples), abort});
//   if (!result) report(result.error().error);
namespace audio::transcription {

// What the chunk transcription recognised in one chunk.
struct ChunkTranscript {
    std::string text;  // trimmed by the chunk transcription; may be empty
    std::optional<float> confidence;
    bool partial = false;
    std::optional<std::string> word_timestamps;  // JSON array, times from the chunk's start
};

// One chunk as an engine receives it.
struct ChunkAudio {
    std::vector<float> samples;  // 16 kHz mono, never empty
    // Set by the worker's time limit: a decoder that can stops at its next token. Null: none.
    std::shared_ptr<const std::atomic<bool>> abort;
};

// What an engine made of one chunk. `transcript.text` may still carry white space at its ends
// (the chunk transcription trims it).
struct EngineTranscript {
    ChunkTranscript transcript;
    // The end of the chunk transcription's "complete" log line, after the byte count:
    // " (confidence: 0.91, partial: false, words: 4)", or empty.
    std::string log_detail;
};

// A chunk an engine could not transcribe.
struct EngineFailure {
    TranscriptionError error;  // what the worker receives and the interface is told
    std::string cause;         // the text of the failure's log line

    // A built-in engine's failure: EngineFailed with its message, which the log line names.
    static EngineFailure engine_failed(std::string message) {
        auto failure = TranscriptionError::engine_failed(message);
        return {std::move(failure), std::move(message)};
    }
};

using EngineResult = std::expected<EngineTranscript, EngineFailure>;

// How the worker names an engine's chunks and which of its segments it keeps.
struct EngineTraits {
    // The head of the chunk log lines: "Whisper" in "Whisper transcription failed for chunk 3".
    std::string log_label;
    // The head of the "transcription-error" event's "userMessage".
    std::string failure_prefix = "Transcription failed: ";
    // A segment whose confidence is below it is dropped as low confidence.
    float min_confidence = 0.3f;
};

// A speech engine as the transcription worker uses it. Lifetime: shared by the handle of
// every recording that uses it. Thread-safety: any runtime thread.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    virtual runtime::Task<bool> is_model_loaded() = 0;
    // The name of the model in use; callers print "unknown" for none.
    virtual runtime::Task<std::optional<std::string>> get_current_model() = 0;
    // The display name of the worker's log lines: "Whisper (direct)".
    virtual std::string provider_name() const = 0;
    virtual EngineTraits traits() const = 0;
    // Decodes one chunk; long decodes run on the blocking pool. Errors: the engine's own, or
    // the provider's TranscriptionError.
    virtual runtime::Task<EngineResult> transcribe(ChunkAudio chunk) = 0;
};

}  // namespace audio::transcription
