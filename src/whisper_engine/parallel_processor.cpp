/*
 * Runs a batch of in-memory audio chunks through several worker coroutines that share one queue
 * guarded by an async read-write lock. start_processing checks resources, replaces the queue with
 * the new chunks, then spawns up to the safe worker count of run_worker tasks plus one run_monitor
 * task. These tasks hold the same Shared block, not the processor. Each worker loads its own
 * engine through the factory, then repeatedly moves a chunk from the retry or pending list into
 * processing, transcribes it via process_chunk_safely, and files it as completed, requeued or
 * failed, sending an event each time. The pause and stop flags steer that loop, the monitor sets
 * and clears the pause, and stop_processing waits for every worker's one-shot signal.
 */
#include "whisper_engine/parallel_processor.h"

#include <algorithm>
#include <atomic>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/audio_processing.h"
#include "json/record_reader.h"
#include "logging/log.h"
#include "preferences/language_preference.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "runtime/timeout.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/system_monitor.h"
#include "whisper_engine/whisper_engine.h"

using whisper_engine::parallel_processor::AudioChunk;

// Builds the field reader once, as a function-local static, and maps the five JSON keys onto
// AudioChunk members; a missing key makes read fail, which the start command reports as "missing
// field `data`".
Result<AudioChunk> json::Decoder<AudioChunk>::decode(const nlohmann::json& value) {
    static const auto reader = json::RecordReader<AudioChunk>("AudioChunk")
                                   .field("id", &AudioChunk::id)
                                   .field("data", &AudioChunk::data)
                                   .field("sample_rate", &AudioChunk::sample_rate)
                                   .field("start_time_ms", &AudioChunk::start_time_ms)
                                   .field("duration_ms", &AudioChunk::duration_ms);
    return reader.read(value);
}

namespace whisper_engine::parallel_processor {
namespace {

constexpr std::string_view kModule = "whisper_engine::parallel_processor";

// While a run is active a chunk moves through these in order: pending or retry_queue until a
// worker takes it, processing while it is transcribed, then completed or failed. The maps are
// keyed by chunk id, so chunks that share an id share one entry.
struct Queue {
    std::vector<AudioChunk> pending;                           // taken from the end
    // The second member counts the retries the chunk has already had; it is 0 for a chunk's first
    // failure.
    std::vector<std::pair<AudioChunk, uint32_t>> retry_queue;  // taken from the end, first
    std::map<uint32_t, AudioChunk> processing;
    std::map<uint32_t, TranscriptionResult> completed;
    std::map<uint32_t, ProcessingError> failed;
};

}  // namespace

// Owned jointly by the processor, its workers and its monitor. Each spawned task holds a
// shared_ptr to it, so it lives on while any task runs. permits is sized from the capped
// max_workers, so at most that many workers are past their acquire at once, counting any still
// running from an earlier run.
struct ParallelProcessor::Shared {
    explicit Shared(unsigned workers) : permits(workers, "parallel workers") {}
    runtime::AsyncRwLock queue_lock{"parallel queue"};
    Queue queue;  // guarded by queue_lock
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    runtime::Semaphore permits;
    // Set in create before any task runs; send dereferences it without a check.
    std::optional<runtime::Sender<ProcessingEvent>> events;
    std::shared_ptr<SystemMonitor> monitor;
    EngineFactory factory;
    // Bounds a single engine call; create replaces the 0.
    std::chrono::milliseconds attempt_limit{0};
    uint32_t max_retries = 3;

    void send(ProcessingEvent event) { events->send(std::move(event)); }
};

// done fires when the worker's task ends, whether it stopped normally or failed to load its
// engine.
struct ParallelProcessor::Worker {
    uint32_t id = 0;
    runtime::OneShotReceiver<bool> done;
};

namespace {

using Shared = ParallelProcessor::Shared;

// Takes the engine and samples by value so the coroutine frame owns them, rather than referring to
// locals of process_chunk_safely while with_timeout awaits it.
runtime::Task<Result<std::string>> attempt_owned(ChunkTranscriber engine,
                                                 std::vector<float> samples,
                                                 std::optional<std::string> language) {
    auto text = co_await engine(std::move(samples), std::move(language));
    co_return text;
}

// One attempt at one chunk.
runtime::Task<Result<TranscriptionResult>> process_chunk_safely(
    const std::shared_ptr<Shared>& shared, const ChunkTranscriber& engine, uint32_t worker,
    const AudioChunk& chunk, const std::string& model) {
    const auto started = std::chrono::steady_clock::now();
    logging::debug(kModule, "Worker {} processing chunk {} ({:.1f}s audio)", worker, chunk.id,
                   chunk.duration_ms / 1000.0);
    // A missing engine is an ordinary failure, so the chunk takes the retry path. Below, a rate of
    // 0 is treated as already 16 kHz; e.g. 4800 samples at 48000 Hz become 1600.
    if (!engine) co_return error(fmt::format("WhisperEngine not loaded for worker {}", worker));
    // Audio at another rate is brought to the 16 kHz the engine decodes.
    std::vector<float> samples = chunk.sample_rate == 16000 || chunk.sample_rate == 0
                                     ? chunk.data
                                     : audio::resample_audio(chunk.data, chunk.sample_rate, 16000);
    // The language preference is read on every attempt. An empty result from with_timeout means
    // the limit passed; otherwise it holds the engine's own Result, checked next.
    auto bounded = co_await runtime::with_timeout(
        shared->attempt_limit,
        attempt_owned(engine, std::move(samples), preferences::get_language_preference_internal()));
    if (!bounded) co_return error(fmt::format("Transcription timeout for chunk {}", chunk.id));
    if (!*bounded)
        co_return error(
            fmt::format("Transcription failed for chunk {}: {}", chunk.id, bounded->error()));
    // The measured time covers resampling and the engine call, not the queue-lock wait in
    // run_worker.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    logging::debug(kModule, "Worker {} completed chunk {} in {}ms", worker, chunk.id, ms);
    co_return TranscriptionResult{chunk.id, **bounded, model, ms, chunk.start_time_ms};
}

// The permit is awaited first, so new workers wait while earlier ones still hold every permit.
// WorkerStarted is sent before the engine loads.
runtime::Task<void> run_worker(std::shared_ptr<Shared> shared, uint32_t id, std::string model,
                               runtime::OneShotSender<bool> done) {
    auto permit = co_await shared->permits.acquire();
    logging::info(kModule, "Worker {} started", id);
    shared->send({ProcessingEvent::Kind::WorkerStarted, id});
    auto engine = co_await shared->factory(model);
    // On this path no WorkerStopped event is sent and the queue is never touched.
    if (!engine) {
        // The failure is this worker's outcome; its chunks stay for the others.
        done.send(true);
        co_return;
    }
    logging::info(kModule, "Worker {} loaded model {}", id, model);
    // Stop is checked before and during a pause, so a stop while paused ends the worker without
    // taking another chunk. A pause only takes effect between chunks, never during a
    // transcription.
    while (true) {
        if (shared->stopped.load()) break;
        bool stop = false;
        while (shared->paused.load()) {
            if (shared->stopped.load()) {
                stop = true;
                break;
            }
            co_await runtime::sleep(std::chrono::milliseconds(100));
        }
        if (stop) break;
        std::optional<std::pair<AudioChunk, uint32_t>> next;
        {
            // Retries are taken before pending chunks, both from the back. With pending [0,1,2]
            // and one worker, chunk 2 goes first, and a failed chunk is retried before any other
            // pending chunk. The chunk enters processing in the same locked step, so the idle test
            // below never misses it.
            auto guard = co_await shared->queue_lock.write();
            auto& q = shared->queue;
            if (!q.retry_queue.empty()) {
                next = std::move(q.retry_queue.back());
                q.retry_queue.pop_back();
            } else if (!q.pending.empty()) {
                next.emplace(std::move(q.pending.back()), 0);
                q.pending.pop_back();
            }
            if (next) q.processing[next->first.id] = next->first;
        }
        // The worker ends only when nothing is pending, awaiting retry or being processed
        // elsewhere, because another worker's failure can still put a chunk into retry_queue;
        // until then it polls every 100 ms.
        if (!next) {
            bool idle = false;
            {
                auto guard = co_await shared->queue_lock.read();
                const auto& q = shared->queue;
                idle = q.pending.empty() && q.retry_queue.empty() && q.processing.empty();
            }
            if (idle) break;
            co_await runtime::sleep(std::chrono::milliseconds(100));
            continue;
        }
        auto& [chunk, retries] = *next;
        // The queue lock is not held during transcription, so other workers and status readers
        // proceed meanwhile.
        auto outcome = co_await process_chunk_safely(shared, *engine, id, chunk, model);
        // This guard lasts to the end of the iteration, so the events below are sent with the lock
        // held.
        auto guard = co_await shared->queue_lock.write();
        auto& q = shared->queue;
        q.processing.erase(chunk.id);
        if (outcome) {
            q.completed[chunk.id] = *outcome;
            shared->send({ProcessingEvent::Kind::ChunkCompleted, *outcome});
            continue;
        }
        // retries counts earlier failures. With max_retries 3, attempts run with retries 0, 1, 2
        // and 3 and the failure at 3 is final, so a chunk is tried four times. Every failure sends
        // ChunkFailed, and will_retry tells whether it was requeued.
        const bool again = retries < shared->max_retries;
        if (again) {
            q.retry_queue.emplace_back(chunk, retries + 1);
            logging::warn(kModule, "Worker {} failed chunk {}, queued for retry {}/{}", id,
                          chunk.id, retries + 1, shared->max_retries);
        } else {
            q.failed[chunk.id] = ProcessingError{chunk.id, outcome.error(), retries, false};
            logging::error(kModule, "Worker {} permanently failed chunk {} after {} retries", id,
                           chunk.id, retries);
        }
        shared->send({ProcessingEvent::Kind::ChunkFailed,
                      ProcessingError{chunk.id, outcome.error(), retries, again}});
    }
    // Reached on stop, or once the queue has drained.
    logging::info(kModule, "Worker {} stopped", id);
    shared->send({ProcessingEvent::Kind::WorkerStopped, id});
    done.send(true);
}

// Sleeps before each check, so the first check comes one interval after start. last_pause starts
// at the current time, so a constraint seen within 30 seconds of start or of the previous pause
// causes no pause. Once resources are fine it lifts any pause, including one set by
// pause_processing.
runtime::Task<void> run_monitor(std::shared_ptr<Shared> shared,
                                std::chrono::milliseconds interval) {
    auto last_pause = std::chrono::steady_clock::now();
    while (!shared->stopped.load()) {
        co_await runtime::sleep(interval);
        if (shared->stopped.load()) break;
        // Each check judges a fresh reading, not the one taken at start-up.
        co_await shared->monitor->refresh_system_info();
        auto status = co_await shared->monitor->check_resource_constraints();
        // A failed check leaves the paused flag unchanged and tries again after the next interval.
        if (!status) {
            logging::error(kModule, "Failed to check system resources: {}", status.error());
            continue;
        }
        if (!status->can_proceed) {
            if (std::chrono::steady_clock::now() - last_pause > std::chrono::seconds(30)) {
                const auto reason =
                    status->get_primary_constraint().value_or("Resource constraints violated");
                logging::warn(kModule, "Resource constraint detected: {}", reason);
                shared->send({ProcessingEvent::Kind::ResourceConstraint, reason});
                shared->paused.store(true);
                shared->send({ProcessingEvent::Kind::Paused, std::monostate{}});
                last_pause = std::chrono::steady_clock::now();
            }
        } else if (shared->paused.load()) {
            logging::info(kModule, "Resources available, auto-resuming processing");
            shared->paused.store(false);
            shared->send({ProcessingEvent::Kind::Resumed, std::monostate{}});
        }
    }
}

}  // namespace

// ordered_json keeps the keys in insertion order in the output.
nlohmann::ordered_json to_json(const AudioChunk& chunk) {
    nlohmann::ordered_json out;
    out["id"] = chunk.id;
    out["data"] = chunk.data;
    out["sample_rate"] = chunk.sample_rate;
    out["start_time_ms"] = chunk.start_time_ms;
    out["duration_ms"] = chunk.duration_ms;
    return out;
}

nlohmann::ordered_json to_json(const ProcessingStatus& s) {
    nlohmann::ordered_json out;
    out["total_chunks"] = s.total_chunks;
    out["pending_chunks"] = s.pending_chunks;
    out["processing_chunks"] = s.processing_chunks;
    out["completed_chunks"] = s.completed_chunks;
    out["failed_chunks"] = s.failed_chunks;
    out["retry_queue_size"] = s.retry_queue_size;
    out["is_paused"] = s.is_paused;
    out["is_stopped"] = s.is_stopped;
    return out;
}

// Each call of the returned factory builds a separate WhisperEngine, so every worker loads its own
// copy of the model. The transcriber captures the engine's shared_ptr, keeping the engine alive as
// long as the transcriber.
EngineFactory whisper_engine_factory() {
    return [](std::string model) -> runtime::Task<Result<ChunkTranscriber>> {
        auto created = WhisperEngine::new_with_models_dir(get_models_directory());
        if (!created) co_return error("Failed to create WhisperEngine: " + created.error());
        std::shared_ptr<WhisperEngine> engine = std::move(*created);
        co_await engine->discover_models();
        auto loaded = co_await engine->load_model(model);
        if (!loaded)
            co_return error(fmt::format("Failed to load model {}: {}", model, loaded.error()));
        co_return ChunkTranscriber(
            [engine](std::vector<float> samples,
                     std::optional<std::string> language) -> runtime::Task<Result<std::string>> {
                auto text =
                    co_await engine->transcribe_audio(std::move(samples), std::move(language));
                co_return text;
            });
    };
}

// Caps max_workers at 4 before storing the config and sizing the semaphore, so config() reports
// the capped value; e.g. 10 requested becomes 4. new is used because the constructor is private.
std::pair<std::shared_ptr<ParallelProcessor>, runtime::Receiver<ProcessingEvent>>
ParallelProcessor::create(ProcessingConfig config, std::shared_ptr<SystemMonitor> monitor,
                          EngineFactory factory, std::chrono::milliseconds attempt_limit) {
    if (config.max_workers > 4) {
        logging::warn(kModule, "Limiting workers from {} to {} for system safety",
                      config.max_workers, 4);
        config.max_workers = 4;
    }
    auto [sender, receiver] = runtime::channel<ProcessingEvent>();
    std::shared_ptr<ParallelProcessor> processor(new ParallelProcessor());
    processor->m_config = config;
    processor->m_shared = std::make_shared<Shared>(config.max_workers);
    processor->m_shared->events.emplace(std::move(sender));
    processor->m_shared->monitor = std::move(monitor);
    processor->m_shared->factory = std::move(factory);
    processor->m_shared->attempt_limit = attempt_limit;
    processor->m_shared->max_retries = config.max_retries;
    logging::info(kModule, "Parallel processor initialized with {} workers", config.max_workers);
    return {processor, std::move(receiver)};
}

// The smaller of the monitor's figure and the configured maximum; e.g. system 4 and config 2 gives
// 2.
runtime::Task<Result<unsigned>> ParallelProcessor::calculate_safe_worker_count() {
    auto system = co_await m_shared->monitor->calculate_safe_worker_count();
    if (!system) co_return std::unexpected(system.error());
    const unsigned count = std::min(*system, m_config.max_workers);
    logging::info(kModule, "Calculated safe worker count: {} (system: {}, config: {})", count,
                  *system, m_config.max_workers);
    co_return count;
}

// The constraint check and worker count come before the queue is touched, so a refused start
// leaves the previous queue and results in place. Replacing the queue discards earlier completed
// and failed entries.
runtime::Task<Result<void>> ParallelProcessor::start_processing(std::vector<AudioChunk> chunks,
                                                                std::string model) {
    logging::info(kModule, "Starting parallel processing of {} chunks with model {}", chunks.size(),
                  model);
    auto status = co_await m_shared->monitor->check_resource_constraints();
    if (!status) co_return std::unexpected(status.error());
    if (!status->can_proceed)
        co_return error("Cannot start processing: " +
                        status->get_primary_constraint().value_or("Resource constraints violated"));
    auto count = co_await calculate_safe_worker_count();
    if (!count) co_return std::unexpected(count.error());
    {
        auto guard = co_await m_shared->queue_lock.write();
        m_shared->queue = Queue{};
        m_shared->queue.pending = std::move(chunks);
    }
    m_shared->paused.store(false);
    m_shared->stopped.store(false);
    // Workers of an earlier run are let go, not cancelled: they end on their own.
    m_workers.clear();
    // Each worker gets its own one-shot channel; the receiver stays in m_workers for
    // stop_processing to await.
    for (uint32_t id = 0; id < *count; ++id) {
        logging::info(kModule, "Creating worker {}", id);
        auto [sender, receiver] = runtime::oneshot<bool>();
        m_workers.push_back(std::make_shared<Worker>(Worker{id, std::move(receiver)}));
        runtime::spawn(run_worker(m_shared, id, model, std::move(sender)));
    }
    // A new monitor task is spawned for each run, and it ends once stopped is set.
    runtime::spawn(
        run_monitor(m_shared, std::chrono::milliseconds(m_config.resource_check_interval_ms)));
    logging::info(kModule, "Parallel processing started with {} workers", *count);
    co_return Result<void>{};
}

// Setting stopped makes each worker leave its loop at its next check, after its current chunk. The
// queue is left as it is, so status still describes the run afterwards. An empty one-shot result
// means a worker's sender went away without sending.
runtime::Task<void> ParallelProcessor::stop_processing() {
    logging::info(kModule, "Stopping parallel processing");
    m_shared->stopped.store(true);
    for (auto& worker : m_workers) {
        auto receiver = worker->done;
        auto ended = co_await receiver;
        if (!ended)
            logging::error(kModule, "Worker {} failed to stop cleanly: {}", worker->id,
                           "ended abnormally");
    }
    m_workers.clear();
    logging::info(kModule, "All workers stopped");
}

// Workers finish their current chunk before they wait, and the monitor may lift this pause at its
// next check if resources are fine.
void ParallelProcessor::pause_processing() {
    logging::info(kModule, "Pausing parallel processing");
    m_shared->paused.store(true);
    m_shared->send({ProcessingEvent::Kind::Paused, std::monostate{}});
}

void ParallelProcessor::resume_processing() {
    logging::info(kModule, "Resuming parallel processing");
    m_shared->paused.store(false);
    m_shared->send({ProcessingEvent::Kind::Resumed, std::monostate{}});
}

// All counts are read under one read lock, so they describe a single moment.
runtime::Task<ProcessingStatus> ParallelProcessor::get_processing_status() {
    auto guard = co_await m_shared->queue_lock.read();
    const auto& q = m_shared->queue;
    ProcessingStatus s;
    s.pending_chunks = q.pending.size();
    s.processing_chunks = q.processing.size();
    s.completed_chunks = q.completed.size();
    s.failed_chunks = q.failed.size();
    s.retry_queue_size = q.retry_queue.size();
    s.total_chunks = s.pending_chunks + s.processing_chunks + s.completed_chunks + s.failed_chunks;
    s.is_paused = m_shared->paused.load();
    s.is_stopped = m_shared->stopped.load();
    co_return s;
}

// Results come out in chunk-id order, because completed is an ordered map, not in the order they
// finished.
runtime::Task<std::vector<TranscriptionResult>> ParallelProcessor::completed() {
    auto guard = co_await m_shared->queue_lock.read();
    std::vector<TranscriptionResult> out;
    for (const auto& [id, result] : m_shared->queue.completed) out.push_back(result);
    co_return out;
}

}  // namespace whisper_engine::parallel_processor
