#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/recording_state.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/provider.h"
#include "audio/transcription/speech_engine.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/task.h"

// The transcription task of one recording and its worker: speech chunks in, ordered
// "transcript-update" segments out, with progress, first-speech, queue and loss events.
namespace audio::transcription {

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

// What became of the speech chunks of one recording: kept as segments, or rejected and why.
struct TranscriptionOutcome {
    bool local = false;  // a local engine transcribed (false: cloud route, or no engine)
    std::uint64_t transcribed = 0;
    std::uint64_t low_confidence = 0;  // below the engine's confidence threshold
    std::uint64_t no_text = 0;         // no words (blank text, empty audio)
    std::uint64_t failed = 0;          // engine errors, time limits, an unloaded model

    std::uint64_t rejected() const { return low_confidence + no_text + failed; }
    // "low_confidence", "no_text" or "failed", whichever rejected the most chunks (in that
    // order on a tie); empty when none was rejected.
    std::optional<std::string_view> rejection_reason() const;
};

// The running task of one recording. Copies share the task.
class TranscriptionTaskHandle {
public:
    struct State;
    explicit TranscriptionTaskHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool is_finished() const;
    // The counts so far; final once join() has resolved without an abort.
    TranscriptionOutcome outcome() const;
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
