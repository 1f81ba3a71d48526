#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/decode.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/task.h"

namespace whisper_engine {
class SystemMonitor;
}

// Batch transcription of audio already in memory by several Whisper workers at once, each
// with its own engine and model, sharing one queue with bounded retries, pause and stop, and
// watched by a resource monitor that pauses the work while the machine is short of headroom.
namespace whisper_engine::parallel_processor {

// One piece of audio; not the recording's chunk type.
struct AudioChunk {
    uint32_t id = 0;
    std::vector<float> data;
    uint32_t sample_rate = 16000;
    double start_time_ms = 0.0;
    double duration_ms = 0.0;
};
nlohmann::ordered_json to_json(const AudioChunk& chunk);

struct ProcessingConfig {
    unsigned max_workers = 2;  // creation caps it at 4
    uint64_t memory_per_worker_mb = 512;
    uint64_t resource_check_interval_ms = 10000;
    uint32_t max_retries = 3;
};

struct TranscriptionResult {
    uint32_t chunk_id = 0;
    std::string text;
    std::string model_name;
    uint64_t processing_time_ms = 0;
    double start_time_ms = 0.0;
};

struct ProcessingError {
    uint32_t chunk_id = 0;
    std::string error;
    uint32_t retry_count = 0;
    bool will_retry = false;
};

struct ProcessingEvent {
    enum class Kind {
        ChunkCompleted,
        ChunkFailed,
        WorkerStarted,
        WorkerStopped,
        ResourceConstraint,
        Paused,
        Resumed
    };
    Kind kind;
    std::variant<std::monostate, TranscriptionResult, ProcessingError, uint32_t, std::string>
        payload;
};

struct ProcessingStatus {
    uint64_t total_chunks = 0;  // pending + processing + completed + failed
    uint64_t pending_chunks = 0;
    uint64_t processing_chunks = 0;
    uint64_t completed_chunks = 0;
    uint64_t failed_chunks = 0;
    uint64_t retry_queue_size = 0;
    bool is_paused = false;
    bool is_stopped = false;
};
nlohmann::ordered_json to_json(const ProcessingStatus& status);

// Decodes 16 kHz mono samples with a language; one per worker.
using ChunkTranscriber = std::function<runtime::Task<Result<std::string>>(
    std::vector<float>, std::optional<std::string>)>;
// Makes a worker's engine with `model_name` loaded. Errors are the worker's outcome.
using EngineFactory =
    std::function<runtime::Task<Result<ChunkTranscriber>>(std::string model_name)>;

// A Whisper engine of its own over the models directory, with the model loaded: errors
// "Failed to create WhisperEngine: ...", "Failed to load model <name>: ...".
EngineFactory whisper_engine_factory();

// Lifetime: shared; workers and the monitor hold its shared parts, not the processor.
// Thread-safety: start and stop need the caller's exclusive access; the rest may overlap.
class ParallelProcessor {
public:
    struct Shared;

    static std::pair<std::shared_ptr<ParallelProcessor>, runtime::Receiver<ProcessingEvent>> create(
        ProcessingConfig config, std::shared_ptr<SystemMonitor> monitor,
        EngineFactory factory = whisper_engine_factory(),
        std::chrono::milliseconds attempt_limit = std::chrono::seconds(120));

    // Refused with "Cannot start processing: <constraint>" when resources are short.
    runtime::Task<Result<void>> start_processing(std::vector<AudioChunk> chunks, std::string model);
    // Returns once every worker has ended.
    runtime::Task<void> stop_processing();
    void pause_processing();
    void resume_processing();
    runtime::Task<ProcessingStatus> get_processing_status();
    runtime::Task<Result<unsigned>> calculate_safe_worker_count();
    const ProcessingConfig& config() const { return m_config; }
    // Results and failures so far (tests and callers that collect them).
    runtime::Task<std::vector<TranscriptionResult>> completed();

private:
    ParallelProcessor() = default;

    struct Worker;

    ProcessingConfig m_config;
    std::shared_ptr<Shared> m_shared;
    std::vector<std::shared_ptr<Worker>> m_workers;  // of the current run
};

}  // namespace whisper_engine::parallel_processor

template <>
struct json::Decoder<whisper_engine::parallel_processor::AudioChunk> {
    static Result<whisper_engine::parallel_processor::AudioChunk> decode(
        const nlohmann::json& value);
};
