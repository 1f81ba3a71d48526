#include "audio/transcription/worker.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/audio_processing.h"
#include "audio/transcription/router.h"
#include "audio/transcription/types.h"
#include "ipc/app_handle.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "preferences/language_preference.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "runtime/timeout.h"
#include "utils/text.h"

namespace audio::transcription {

struct TranscriptionTaskHandle::State {
    std::mutex mutex;
    bool finished = false;                                 // guarded by mutex
    std::vector<runtime::OneShotSender<bool>> waiters;     // guarded by mutex
    std::optional<runtime::Sender<AudioChunk>> to_worker;  // guarded by mutex
    std::atomic<bool> aborted{false};
    // The outcome's counts, written by the worker.
    std::atomic<bool> local{false};
    std::atomic<std::uint64_t> transcribed{0}, low_confidence{0}, no_text{0}, failed{0};

    void finish() {
        std::vector<runtime::OneShotSender<bool>> woken;
        {
            std::lock_guard lock(mutex);
            finished = true;
            woken = std::move(waiters);
            to_worker.reset();
        }
        for (auto& waiter : woken) waiter.send(true);
    }
    // False when the worker's channel is gone (closed by the task or by an abort).
    bool send_to_worker(AudioChunk chunk) {
        std::lock_guard lock(mutex);
        if (!to_worker) return false;
        return to_worker->send(std::move(chunk));
    }
    void close_worker_channel() {
        std::lock_guard lock(mutex);
        to_worker.reset();
    }
};

namespace {

constexpr std::string_view kModule = "audio::transcription::worker";

std::atomic<std::uint64_t> g_sequence_counter{0};
std::atomic<bool> g_speech_detected_emitted{false};

std::string confidence_text(const std::optional<float>& confidence) {
    return confidence ? fmt::format("{:.2f}", *confidence) : std::string("N/A");
}

void report_failure(const ipc::AppHandle& app, const TranscriptionError& failure,
                    std::string_view prefix) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    const auto text = failure.display();
    payload["error"] = text;
    payload["userMessage"] = std::string(prefix) + text;
    payload["actionable"] = false;
    app.emit("transcription-error", payload);
}

runtime::Task<std::expected<ChunkTranscript, TranscriptionError>> transcribe_owned(
    TranscriptionEngine engine, AudioChunk chunk, ipc::AppHandle app,
    std::shared_ptr<const std::atomic<bool>> abort) {
    auto result = co_await transcribe_chunk_with_provider(engine, std::move(chunk), app, abort);
    co_return result;
}

struct Shared {
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> completed{0};
    std::atomic<bool> input_finished{false};
    runtime::AsyncMutex receive_lock{"transcription worker queue"};
    std::optional<runtime::Receiver<AudioChunk>> receiver;  // guarded by receive_lock
};

struct WorkerContext {
    unsigned id = 0;
    TranscriptionEngine engine;
    std::string meeting_id;
    ipc::AppHandle app;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<TranscriptionTaskHandle::State> task;
    std::chrono::steady_clock::duration limit;
};

void emit_progress(const WorkerContext& w, std::uint64_t completed, std::uint64_t queued,
                   bool log_line) {
    const unsigned percent = queued == 0
                                 ? 100u
                                 : static_cast<unsigned>(static_cast<double>(completed) /
                                                         static_cast<double>(queued) * 100.0);
    if (log_line) {
        logging::info(kModule, "Worker {}: Progress {}/{} chunks ({:.1f}%)", w.id, completed,
                      queued,
                      static_cast<double>(completed) /
                          static_cast<double>(std::max<std::uint64_t>(queued, 1)) * 100.0);
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["worker_id"] = w.id;
    payload["chunks_completed"] = completed;
    payload["chunks_queued"] = queued;
    payload["progress_percentage"] = percent;
    payload["message"] = fmt::format("Worker {} processing... ({}/{})", w.id, completed, queued);
    w.app.emit("transcription-progress", payload);
}

void emit_segment(const WorkerContext& w, const ChunkTranscript& result, double start,
                  double duration, DeviceType device) {
    const bool already = g_speech_detected_emitted.load();
    logging::info(kModule, "🔍 Checking speech-detected flag: current={}, will_emit={}", already,
                  !already);
    if (already) {
        logging::info(kModule, "🔍 Speech already detected in this session, not re-emitting");
    } else {
        g_speech_detected_emitted.store(true);
        w.app.emit("speech-detected",
                   nlohmann::ordered_json{{"message", "Speech activity detected"}});
        logging::info(kModule,
                      "🎤 ✅ First speech detected - successfully emitted speech-detected event");
    }
    TranscriptUpdate update;
    update.meeting_id = w.meeting_id;
    update.text = result.text;
    update.timestamp = utc_clock_text(std::chrono::system_clock::now());
    update.source = "Audio";
    update.sequence_id = g_sequence_counter.fetch_add(1);
    update.chunk_start_time = start;
    update.is_partial = result.partial;
    update.confidence = result.confidence.value_or(kDefaultConfidence);
    update.audio_start_time = start;
    update.audio_end_time = start + duration;
    update.duration = duration;
    update.speaker_id = device == DeviceType::System ? "SYSTEM_AUDIO" : "SPEAKER_00";
    if (result.word_timestamps)
        update.word_timestamps = shift_word_timestamps(*result.word_timestamps, start);
    w.app.emit("transcript-update", to_json(update));
}

runtime::Task<void> process_chunk(const WorkerContext& w, AudioChunk chunk) {
    const bool tenth = chunk.chunk_id % 10 == 0;
    const bool loaded = co_await w.engine.is_model_loaded();
    if (!loaded) {
        logging::warn(kModule,
                      "⚠️ Worker {}: Model unloaded, but continuing to preserve chunk {}", w.id,
                      chunk.chunk_id);
        w.task->failed.fetch_add(1);
        w.shared->completed.fetch_add(1);
        co_return;
    }
    const double start = chunk.timestamp;
    const double duration =
        chunk.sample_rate == 0 ? 0.0 : static_cast<double>(chunk.data.size()) / chunk.sample_rate;
    const DeviceType device = chunk.device_type;
    // Past the limit the decode is told to stop at its next token, so that it does not go on
    // holding the blocking pool and the model.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    auto bounded = co_await runtime::with_timeout(
        w.limit, transcribe_owned(w.engine, std::move(chunk), w.app, abort));
    if (!bounded) abort->store(true);
    std::expected<ChunkTranscript, TranscriptionError> outcome =
        std::unexpected(TranscriptionError::engine_failed("chunk transcription timed out"));
    if (bounded) outcome = std::move(*bounded);

    if (!outcome) {
        const auto& failure = outcome.error();
        switch (failure.kind()) {
            case TranscriptionError::Kind::NoModelLoaded:
                logging::warn(kModule, "Worker {}: Model unloaded during transcription", w.id);
                w.task->failed.fetch_add(1);
                w.shared->completed.fetch_add(1);
                co_return;
            case TranscriptionError::Kind::AudioTooShort:
                logging::info(kModule, "Worker {}: {}", w.id, failure.display());
                w.task->no_text.fetch_add(1);
                w.shared->completed.fetch_add(1);
                co_return;
            default:
                logging::warn(kModule, "Worker {}: Transcription failed: {}", w.id,
                              failure.display());
                w.task->failed.fetch_add(1);
                w.app.emit("transcription-warning", nlohmann::json(failure.display()));
                break;
        }
    } else {
        const auto& result = *outcome;
        const float threshold = w.engine.engine().traits().min_confidence;
        // Transcript text is personal: log lines carry its length only.
        logging::info(kModule,
                      "🔍 Worker {} transcription result: text={} bytes, confidence={}, "
                      "partial={}, threshold={:.2f}",
                      w.id, result.text.size(), confidence_text(result.confidence), result.partial,
                      threshold);
        const bool blank = utils::is_blank(result.text);
        // A NaN confidence fails the comparison and counts as below the threshold.
        const bool low = result.confidence && !(*result.confidence >= threshold);
        if (blank || low) {
            (blank ? w.task->no_text : w.task->low_confidence).fetch_add(1);
            if (!blank && result.confidence && tenth)
                logging::info(kModule,
                              "Worker {} low-confidence transcription (confidence: {:.2f}), "
                              "skipping",
                              w.id, *result.confidence);
        } else {
            logging::info(kModule,
                          "✅ Worker {} transcribed: {} bytes (confidence: {}, partial: {})", w.id,
                          result.text.size(), confidence_text(result.confidence), result.partial);
            w.task->transcribed.fetch_add(1);
            emit_segment(w, result, start, duration, device);
        }
    }
    const auto completed = w.shared->completed.fetch_add(1) + 1;
    const auto queued = w.shared->queued.load();
    emit_progress(w, completed, queued, completed % 5 == 0 || tenth);
}

runtime::Task<void> run_worker(WorkerContext w) {
    logging::info(kModule, "👷 Worker {} started", w.id);
    const bool loaded = co_await w.engine.is_model_loaded();
    const auto current = co_await w.engine.get_current_model();
    if (!loaded)
        logging::warn(
            kModule, "⚠️ Worker {} pre-validation: {} model not loaded - chunks may be skipped",
            w.id, w.engine.provider_name());
    else
        logging::info(kModule, "✅ Worker {} pre-validation: {} model '{}' is loaded and ready",
                      w.id, w.engine.provider_name(), current.value_or("unknown"));
    while (true) {
        std::optional<AudioChunk> chunk;
        {
            auto guard = co_await w.shared->receive_lock.lock();
            chunk = co_await w.shared->receiver->recv();
        }
        if (!chunk) {
            const auto completed = w.shared->completed.load();
            const auto queued = w.shared->queued.load();
            if (w.task->aborted.load()) {
                logging::warn(kModule,
                              "👷 Worker {} ending: its transcription task was stopped ({}/{} "
                              "chunks processed)",
                              w.id, completed, queued);
                break;
            }
            if (!w.shared->input_finished.load()) {
                co_await runtime::sleep(std::chrono::milliseconds(1));
                continue;
            }
            if (completed < queued) {
                logging::warn(
                    kModule,
                    "👷 Worker {} detected potential chunk loss: {}/{} completed, waiting...", w.id,
                    completed, queued);
                co_await runtime::sleep(std::chrono::milliseconds(5));
                continue;
            }
            logging::info(kModule, "👷 Worker {} finishing - all {}/{} chunks processed", w.id,
                          completed, queued);
            break;
        }
        if (w.task->aborted.load()) {
            logging::warn(kModule, "👷 Worker {} ending: its transcription task was stopped", w.id);
            break;
        }
        if (chunk->chunk_id % 10 == 0)
            logging::info(kModule, "👷 Worker {} processing chunk {} with {} samples", w.id,
                          chunk->chunk_id, chunk->data.size());
        co_await process_chunk(w, std::move(*chunk));
    }
    logging::info(kModule, "👷 Worker {} completed", w.id);
}

// Runs the worker and reports on `done` whether it ended normally.
runtime::Task<void> run_joinable(WorkerContext w, runtime::OneShotSender<bool> done) {
    bool ok = true;
    try {
        co_await run_worker(std::move(w));
    } catch (const std::exception& e) {
        logging::error(kModule, "worker ended with an exception: {}", e.what());
        ok = false;
    }
    done.send(ok);
}

// Step 3: a language pack directly for "ja"/"ko", else the general selection.
runtime::Task<Result<TranscriptionEngine>> init_local_engine(
    const ipc::AppHandle& app, const TranscriptionTaskOptions& options) {
    auto enabled = [](const char* name) {
        const char* value = std::getenv(name);
        return !(value && std::string_view(value) == "1");
    };
    const bool kotoba_enabled = enabled("MURNAVEL_DISABLE_KOTOBA");
    const bool korean_enabled = enabled("MURNAVEL_DISABLE_KOREAN");
    const std::string language = preferences::get_language_preference_internal();
    bool fell_back = false;
    if (language == "ja" && kotoba_enabled) {
        auto pack = co_await loaded_language_pack(PackLanguage::Japanese);
        if (pack) {
            logging::info(kModule, "Using Kotoba Whisper for Japanese transcription");
            co_return std::move(*pack);
        }
        logging::warn(kModule,
                      "Kotoba engine not available for Japanese, falling back to standard engine "
                      "with ja hint");
        fell_back = true;
    } else if (language == "ko" && korean_enabled) {
        auto pack = co_await loaded_language_pack(PackLanguage::Korean);
        if (pack) {
            logging::info(kModule, "Using Korean Whisper for Korean transcription");
            co_return std::move(*pack);
        }
        logging::warn(
            kModule,
            "Korean engine not available for Korean, falling back to standard engine with ko hint");
        fell_back = true;
    }
    Result<TranscriptionEngine> engine = error("no engine");
    if (options.init_engine)
        engine = co_await options.init_engine(app);
    else
        engine = co_await get_or_init_transcription_engine(app);
    if (!engine) {
        if (fell_back)
            logging::error(kModule, "Failed to initialize fallback transcription engine: {}",
                           engine.error());
        else
            logging::error(kModule, "Failed to initialize transcription engine: {}",
                           engine.error());
    }
    co_return engine;
}

// Ends the task on every way out of run_task: waiters wake, the worker's channel closes.
struct FinishOnExit {
    std::shared_ptr<TranscriptionTaskHandle::State> state;
    ~FinishOnExit() { state->finish(); }
};

// How the local engine's start begins: at once on the local route; on the cloud route with
// the first chunk that falls back to local, or never when the recording ends first.
struct LocalStart {
    bool ended = false;               // the recording ended on the cloud route
    std::optional<AudioChunk> first;  // the chunk that fell back to local
};

// Step 1: the route decides when the engine is loaded.
runtime::Task<LocalStart> await_local_start(runtime::Receiver<AudioChunk>& input) {
    LocalStart start;
    if (!router::is_cloud_route()) {
        logging::info(kModule, "Transcription route: local - initialising local engine");
        co_return start;
    }
    logging::info(kModule,
                  "Transcription route: cloud - local engine not initialised (lazy, waits for "
                  "first local chunk)");
    start.first = co_await input.recv();
    if (!start.first) {
        logging::info(kModule,
                      "Transcription route: cloud meeting finished - local engine never loaded");
        start.ended = true;
        co_return start;
    }
    logging::info(kModule,
                  "Transcription route: fell back to local - initialising local engine lazily");
    co_return start;
}

// Step 2's failure: the recording goes on without a transcript, and the user is told.
void report_engine_start_failure(const ipc::AppHandle& app, const std::string& cause) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["error"] = cause;
    payload["userMessage"] =
        "Recording failed: Unable to start speech recognition. Please restart the app and try "
        "again.";
    payload["actionable"] = true;
    app.emit("transcription-error", payload);
}

struct RunningWorker {
    std::shared_ptr<Shared> shared;
    runtime::OneShotReceiver<bool> done;  // whether the worker ended normally
};

// Step 3: one worker over a channel of its own, so that chunks are emitted in order.
RunningWorker start_worker(const ipc::AppHandle& app, const std::string& meeting_id,
                           const TranscriptionEngine& engine,
                           const std::shared_ptr<TranscriptionTaskHandle::State>& state,
                           std::chrono::steady_clock::duration chunk_limit) {
    auto shared = std::make_shared<Shared>();
    auto [to_worker, from_task] = runtime::channel<AudioChunk>();
    shared->receiver.emplace(std::move(from_task));
    {
        std::lock_guard lock(state->mutex);
        state->to_worker.emplace(std::move(to_worker));
    }
    logging::info(kModule,
                  "📊 Starting {} transcription worker{} (serial mode for ordered emission)", 1, "");
    auto [done_sender, done] = runtime::oneshot<bool>();
    WorkerContext context{0, engine, meeting_id, app, shared, state, chunk_limit};
    runtime::spawn(local_ai::speech_job(run_joinable(std::move(context), std::move(done_sender))));
    return {std::move(shared), std::move(done)};
}

// Step 4: every chunk of the recording to the worker, `first` ahead of the input's, until the
// input closes or the task is stopped.
runtime::Task<void> forward_chunks(runtime::Receiver<AudioChunk>& input,
                                   std::optional<AudioChunk> first,
                                   TranscriptionTaskHandle::State& state, Shared& shared) {
    while (true) {
        std::optional<AudioChunk> chunk;
        if (first) {
            chunk = std::move(first);
            first.reset();
        } else {
            chunk = co_await input.recv();
        }
        if (!chunk || state.aborted.load()) break;
        const auto id = chunk->chunk_id;
        const auto queued = shared.queued.fetch_add(1) + 1;
        logging::info(kModule, "📥 Dispatching chunk {} to workers (total queued: {})", id, queued);
        if (!state.send_to_worker(std::move(*chunk))) {
            logging::error(kModule, "❌ Failed to send chunk to workers - this should not happen!");
            break;
        }
    }
}

// Step 5: the worker drains what is queued and then ends.
void close_input(const ipc::AppHandle& app, TranscriptionTaskHandle::State& state, Shared& shared) {
    shared.input_finished.store(true);
    state.close_worker_channel();
    const auto total = shared.queued.load();
    logging::info(kModule,
                  "📭 Input finished with {} total chunks queued. Waiting for all {} workers to "
                  "complete...",
                  total, 1);
    nlohmann::ordered_json complete = nlohmann::ordered_json::object();
    complete["total_chunks"] = total;
    complete["message"] =
        fmt::format("{} chunks queued for processing - waiting for completion", total);
    app.emit("transcription-queue-complete", complete);
}

// Step 6: every queued chunk was completed, or the loss is reported after ten looks 100 ms
// apart.
runtime::Task<void> confirm_no_chunk_lost(const ipc::AppHandle& app, const Shared& shared) {
    for (int attempt = 0;;) {
        const auto queued = shared.queued.load();
        const auto completed = shared.completed.load();
        if (queued == completed) {
            logging::info(kModule, "🎉 ALL {} chunks processed successfully - ZERO chunks lost!",
                          queued);
            co_return;
        }
        if (attempt >= 10) {
            logging::error(
                kModule,
                "❌ CRITICAL: After {} attempts, chunk loss detected: {} queued, {} completed", 10,
                queued, completed);
            nlohmann::ordered_json loss = nlohmann::ordered_json::object();
            loss["chunks_queued"] = queued;
            loss["chunks_completed"] = completed;
            loss["chunks_lost"] = queued - completed;
            loss["message"] = "Some transcript chunks may have been lost during shutdown";
            app.emit("transcript-chunk-loss-detected", loss);
            co_return;
        }
        ++attempt;
        logging::warn(kModule,
                      "⚠️ Chunk count mismatch (attempt {}): {} queued, {} completed - waiting "
                      "for stragglers...",
                      attempt, queued, completed);
        co_await runtime::sleep(std::chrono::milliseconds(100));
    }
}

runtime::Task<void> run_task(ipc::AppHandle app, std::string meeting_id,
                             runtime::Receiver<AudioChunk> input, TranscriptionTaskOptions options,
                             std::shared_ptr<TranscriptionTaskHandle::State> state) {
    logging::info(kModule,
                  "🚀 Starting optimized parallel transcription task for meeting_id={} - "
                  "guaranteeing zero chunk loss",
                  meeting_id);
    // On a failure the queued input is discarded with the receiver, after the finish.
    FinishOnExit finish{state};
    auto start = co_await await_local_start(input);
    if (start.ended) co_return;

    auto engine = co_await init_local_engine(app, options);
    if (!engine) {
        report_engine_start_failure(app, engine.error());
        co_return;
    }
    if (start.first) logging::info(kModule, "Local transcription model loaded lazily");
    state->local.store(true);

    auto worker = start_worker(app, meeting_id, *engine, state, options.chunk_limit);
    co_await forward_chunks(input, std::move(start.first), *state, *worker.shared);
    if (state->aborted.load()) co_return;

    close_input(app, *state, *worker.shared);
    auto ended = co_await worker.done;
    if (state->aborted.load()) co_return;
    if (ended && *ended)
        logging::info(kModule, "✅ Worker {} completed successfully", 0);
    else
        logging::error(kModule, "❌ Worker {} panicked: {}", 0, "ended abnormally");

    co_await confirm_no_chunk_lost(app, *worker.shared);
    logging::info(
        kModule,
        "✅ Parallel transcription task completed - all workers finished, ready for model unload");
}

}  // namespace

runtime::Task<std::expected<ChunkTranscript, TranscriptionError>> transcribe_chunk_with_provider(
    const TranscriptionEngine& engine, AudioChunk chunk, const ipc::AppHandle& app,
    std::shared_ptr<const std::atomic<bool>> abort) {
    std::vector<float> samples = chunk.sample_rate == 16000
                                     ? std::move(chunk.data)
                                     : resample_audio(chunk.data, chunk.sample_rate, 16000);
    if (samples.empty()) {
        logging::warn(kModule, "Audio chunk {} is empty, skipping transcription", chunk.chunk_id);
        co_return std::unexpected(TranscriptionError::audio_too_short(0, 1600));
    }
    float energy = 0.0f;
    for (float s : samples) energy += s * s;
    energy /= static_cast<float>(samples.size());
    logging::info(kModule, "Processing speech audio chunk {} with {} samples (energy: {:.6f})",
                  chunk.chunk_id, samples.size(), energy);

    SpeechEngine& speech = engine.engine();
    const auto traits = speech.traits();
    // Named before it is awaited: g++ 12 destroys a temporary inside co_await twice.
    ChunkAudio audio{std::move(samples), std::move(abort)};
    auto decoded = co_await speech.transcribe(std::move(audio));
    if (!decoded) {
        auto& failure = decoded.error();
        logging::error(kModule, "{} transcription failed for chunk {}: {}", traits.log_label,
                       chunk.chunk_id, failure.cause);
        report_failure(app, failure.error, traits.failure_prefix);
        co_return std::unexpected(std::move(failure.error));
    }
    ChunkTranscript out = std::move(decoded->transcript);
    out.text = utils::trim(out.text);
    if (!out.text.empty())
        logging::info(kModule, "{} transcription complete for chunk {}: {} bytes{}",
                      traits.log_label, chunk.chunk_id, out.text.size(), decoded->log_detail);
    co_return out;
}

std::optional<std::string_view> TranscriptionOutcome::rejection_reason() const {
    if (rejected() == 0) return std::nullopt;
    if (low_confidence >= no_text && low_confidence >= failed) return "low_confidence";
    if (no_text >= failed) return "no_text";
    return "failed";
}

TranscriptionOutcome TranscriptionTaskHandle::outcome() const {
    TranscriptionOutcome out;
    out.local = m_state->local.load();
    out.transcribed = m_state->transcribed.load();
    out.low_confidence = m_state->low_confidence.load();
    out.no_text = m_state->no_text.load();
    out.failed = m_state->failed.load();
    return out;
}

bool TranscriptionTaskHandle::is_finished() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

runtime::Task<void> TranscriptionTaskHandle::join() const {
    auto state = m_state;
    std::optional<runtime::OneShotReceiver<bool>> waiter;
    {
        std::lock_guard lock(state->mutex);
        if (state->finished) co_return;
        auto [sender, receiver] = runtime::oneshot<bool>();
        state->waiters.push_back(std::move(sender));
        waiter.emplace(std::move(receiver));
    }
    co_await *waiter;
}

void TranscriptionTaskHandle::abort() const {
    m_state->aborted.store(true);
    m_state->finish();
}

TranscriptionTaskHandle start_transcription_task(ipc::AppHandle app, std::string meeting_id,
                                                 runtime::Receiver<AudioChunk> input,
                                                 TranscriptionTaskOptions options) {
    g_speech_detected_emitted.store(false);
    logging::info(kModule, "🔍 SPEECH_DETECTED_EMITTED reset to: {}", false);
    auto state = std::make_shared<TranscriptionTaskHandle::State>();
    runtime::spawn(local_ai::speech_job(
        run_task(app, std::move(meeting_id), std::move(input), std::move(options), state)));
    return TranscriptionTaskHandle(state);
}

std::uint64_t peek_sequence_counter() {
    return g_sequence_counter.load();
}

}  // namespace audio::transcription
