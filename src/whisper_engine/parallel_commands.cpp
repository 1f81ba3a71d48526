#include "whisper_engine/parallel_commands.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ipc/command_table.h"
#include "whisper_engine/system_monitor.h"

namespace whisper_engine {
namespace {

using parallel_processor::AudioChunk;
using parallel_processor::ParallelProcessor;
using parallel_processor::ProcessingConfig;
using State = ipc::State<ParallelProcessorState>;

constexpr std::string_view kNotInitialized = "Parallel processor not initialized";

ProcessingConfig config_for(std::optional<unsigned> max_workers, std::optional<uint64_t> memory) {
    ProcessingConfig config;
    config.max_workers = max_workers ? std::min(*max_workers, 4u) : 2u;
    config.memory_per_worker_mb = memory.value_or(512);
    config.resource_check_interval_ms = 10000;
    config.max_retries = 3;
    return config;
}

// Samples per chunk: duration × rate ÷ 1000, truncated; 0 for a negative or NaN length.
uint64_t chunk_length(double duration_ms, uint32_t rate) {
    const double length = duration_ms * static_cast<double>(rate) / 1000.0;
    if (std::isnan(length) || length <= 0.0) return 0;
    if (length >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(length);
}

}  // namespace

std::shared_ptr<ParallelProcessorState> ParallelProcessorState::create(
    parallel_processor::EngineFactory factory, std::shared_ptr<SystemMonitor> monitor) {
    auto state = std::make_shared<ParallelProcessorState>();
    state->system_monitor = monitor ? std::move(monitor) : std::make_shared<SystemMonitor>();
    state->factory = std::move(factory);
    return state;
}

void register_parallel_commands(ipc::CommandTable& table) {
    table.add_async(
        "initialize_parallel_processor", {"state", "maxWorkers", "memoryBudgetMb"},
        [](State state, std::optional<unsigned> max_workers,
           std::optional<uint64_t> memory) -> runtime::Task<Result<std::string>> {
            auto config = config_for(max_workers, memory);
            auto safe = co_await state->system_monitor->calculate_safe_worker_count();
            if (!safe) co_return error("Failed to calculate safe worker count: " + safe.error());
            config.max_workers = std::min(config.max_workers, *safe);
            auto [processor, events] =
                ParallelProcessor::create(config, state->system_monitor, state->factory);
            {
                auto dropped = std::move(events);  // nobody listens to these events
            }
            auto guard = co_await state->lock.write();
            state->processor = processor;
            co_return fmt::format(
                "Parallel processor initialized with {} workers, {}MB memory per worker",
                config.max_workers, config.memory_per_worker_mb);
        });
    table.add_async(
        "start_parallel_processing", {"state", "audioChunks", "modelName"},
        [](State state, nlohmann::json chunks_json,
           std::string model) -> runtime::Task<Result<std::string>> {
            std::vector<AudioChunk> chunks;
            if (!chunks_json.is_array())
                co_return error("Failed to parse audio chunks: expected an array");
            for (const auto& item : chunks_json) {
                auto chunk = json::decode<AudioChunk>(item);
                if (!chunk) co_return error("Failed to parse audio chunks: " + chunk.error());
                chunks.push_back(std::move(*chunk));
            }
            auto guard = co_await state->lock.write();
            if (!state->processor) co_return error(std::string(kNotInitialized));
            const auto count = chunks.size();
            auto started = co_await state->processor->start_processing(std::move(chunks), model);
            if (!started)
                co_return error("Failed to start parallel processing: " + started.error());
            co_return fmt::format("Started parallel processing of {} chunks with model {}", count,
                                  model);
        });
    table.add_async("pause_parallel_processing", {"state"},
                    [](State state) -> runtime::Task<Result<std::string>> {
                        auto guard = co_await state->lock.read();
                        if (!state->processor) co_return error(std::string(kNotInitialized));
                        state->processor->pause_processing();
                        co_return std::string("Processing paused");
                    });
    table.add_async("resume_parallel_processing", {"state"},
                    [](State state) -> runtime::Task<Result<std::string>> {
                        auto guard = co_await state->lock.read();
                        if (!state->processor) co_return error(std::string(kNotInitialized));
                        state->processor->resume_processing();
                        co_return std::string("Processing resumed");
                    });
    table.add_async("stop_parallel_processing", {"state"},
                    [](State state) -> runtime::Task<Result<std::string>> {
                        auto guard = co_await state->lock.write();
                        if (!state->processor) co_return error(std::string(kNotInitialized));
                        co_await state->processor->stop_processing();
                        co_return std::string("Processing stopped");
                    });
    table.add_async("get_parallel_processing_status", {"state"},
                    [](State state) -> runtime::Task<Result<nlohmann::ordered_json>> {
                        auto guard = co_await state->lock.read();
                        if (!state->processor) co_return error(std::string(kNotInitialized));
                        auto status = co_await state->processor->get_processing_status();
                        co_return to_json(status);
                    });
    table.add_async(
        "prepare_audio_chunks", {"audioData", "sampleRate", "chunkDurationMs"},
        [](std::vector<float> samples, uint32_t rate,
           std::optional<double> duration) -> runtime::Task<Result<nlohmann::ordered_json>> {
            const double d = duration.value_or(30000.0);
            const uint64_t length = chunk_length(d, rate);
            if (length == 0) co_return error("Chunk length must be at least one sample");
            auto out = nlohmann::ordered_json::array();
            uint32_t id = 0;
            for (uint64_t at = 0; at < samples.size(); at += length, ++id) {
                const uint64_t end = std::min<uint64_t>(samples.size(), at + length);
                AudioChunk chunk;
                chunk.id = id;
                chunk.data.assign(samples.begin() + static_cast<long>(at),
                                  samples.begin() + static_cast<long>(end));
                chunk.sample_rate = rate;
                chunk.start_time_ms = d * id;
                chunk.duration_ms =
                    static_cast<double>(end - at) / static_cast<double>(rate) * 1000.0;
                out.push_back(parallel_processor::to_json(chunk));
            }
            co_return out;
        });
    table.add_async(
        "calculate_optimal_workers", {"state"}, [](State state) -> runtime::Task<Result<unsigned>> {
            auto count = co_await state->system_monitor->calculate_safe_worker_count();
            if (!count) co_return error("Failed to calculate optimal workers: " + count.error());
            co_return *count;
        });
    table.add_async(
        "check_resource_constraints", {"state"},
        [](State state) -> runtime::Task<Result<nlohmann::ordered_json>> {
            auto status = co_await state->system_monitor->check_resource_constraints();
            if (!status) co_return error("Failed to check resource constraints: " + status.error());
            co_return to_json(*status);
        });
    table.add_async("get_system_resources", {"state"},
                    [](State state) -> runtime::Task<Result<nlohmann::ordered_json>> {
                        co_await state->system_monitor->refresh_system_info();
                        auto resources = co_await state->system_monitor->get_current_resources();
                        if (!resources)
                            co_return error("Failed to get system resources: " + resources.error());
                        co_return to_json(*resources);
                    });
    table.add_async(
        "test_parallel_processing_setup", {"state"}, [](State state) -> runtime::Task<std::string> {
            std::string report;
            auto resources = co_await state->system_monitor->get_current_resources();
            if (resources)
                report += fmt::format("✅ System Resources: {:.1f}% CPU, {:.1f}% Memory, {} cores\n",
                                      resources->cpu_usage_percent, resources->memory_used_percent,
                                      resources->cpu_cores);
            else
                report += fmt::format("❌ System monitoring failed: {}\n", resources.error());
            auto status = co_await state->system_monitor->check_resource_constraints();
            if (!status)
                report += fmt::format("❌ Resource constraint check failed: {}\n", status.error());
            else if (status->can_proceed)
                report += "✅ Resource constraints: All clear\n";
            else
                report +=
                    fmt::format("⚠️ Resource constraints: {}\n",
                                status->get_primary_constraint().value_or("Unknown constraint"));
            auto count = co_await state->system_monitor->calculate_safe_worker_count();
            if (count)
                report += fmt::format("✅ Safe worker count: {}\n", *count);
            else
                report += fmt::format("❌ Worker calculation failed: {}\n", count.error());
            {
                auto trial = ParallelProcessor::create(config_for(std::nullopt, std::nullopt),
                                                       state->system_monitor, state->factory);
            }
            report += "✅ Parallel processor: Can be initialized\n";
            co_return report;
        });
}

}  // namespace whisper_engine
