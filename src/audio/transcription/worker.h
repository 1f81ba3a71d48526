#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/recording_state.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/provider.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/task.h"

namespace ipc {
class AppHandle;
}

// The transcription task of one recording and its worker: speech chunks in, ordered
// "transcript-update" segments out, with progress, first-speech, queue and loss events.
namespace audio::transcription {

// What the chunk transcription recognised in one chunk.
struct ChunkTranscript {
    std::string text;  // trimmed; may be empty
    std::optional<float> confidence;
    bool partial = false;
    std::optional<std::string> word_timestamps;  // JSON array, times from the chunk's start
};

// Brings the chunk to 16 kHz and decodes it with the engine; every failure but an empty chunk
// also emits "transcription-error" (actionable false). Decodes run on the blocking pool.
// `abort`: set by the caller's time limit; the Whisper and language-pack decoders stop at their
// next token.
runtime::Task<std::expected<ChunkTranscript, TranscriptionError>> transcribe_chunk_with_provider(
    const TranscriptionEngine& engine, AudioChunk chunk, const ipc::AppHandle& app,
    std::shared_ptr<const std::atomic<bool>> abort = nullptr);

struct TranscriptionTaskOptions {
    // Readies the engine when no language pack is used directly; the engine selection by
    // default. Tests plug a scripted engine in here.
    std::function<runtime::Task<Result<TranscriptionEngine>>(ipc::AppHandle)> init_engine;
    // The longest one chunk's transcription may take before it is reported and skipped.
    std::chrono::steady_clock::duration chunk_limit = std::chrono::seconds(120);
};

// The running task of one recording. Copies share the task.
class TranscriptionTaskHandle {
public:
    struct State;
    explicit TranscriptionTaskHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool is_finished() const;
    // Resolves when the task has ended.
    runtime::Task<void> join() const;
    // Stops waiting for the task: it drains nothing more, its worker ends once its queue is
    // empty, and join() resolves.
    void abort() const;

private:
    std::shared_ptr<State> m_state;
};

// Resets the per-recording first-speech flag and starts the task inside a speech job.
TranscriptionTaskHandle start_transcription_task(ipc::AppHandle app, std::string meeting_id,
                                                 runtime::Receiver<AudioChunk> input,
                                                 TranscriptionTaskOptions options = {});

// The next sequence id the worker will give (tests).
std::uint64_t peek_sequence_counter();

}  // namespace audio::transcription
