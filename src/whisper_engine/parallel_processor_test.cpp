/*
 * Tests the system monitor's verdicts against canned /proc text, the parallel processor's queue
 * order, retries, resampling, pause, stop and start refusal with a scripted engine, and the IPC
 * commands through a harness. canned produces readings whose CPU counters grow linearly, and
 * monitor_of takes a first reading. Script stands in for the engine factory. The Parallel fixture
 * combines these into a processor with a 2 s attempt limit and keeps its event receiver.
 */
#include "whisper_engine/parallel_processor.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "testing/command_harness.h"
#include "testing/eventually.h"
#include "whisper_engine/parallel_commands.h"
#include "whisper_engine/system_monitor.h"

namespace whisper_engine {
namespace {

using namespace parallel_processor;
using namespace std::chrono_literals;

// /proc text for a machine with `total_mib` of memory, `available_mib` free and `cores`
// processors each `busy_percent` busy between two readings.
SystemSource canned(uint64_t total_mib, uint64_t available_mib, unsigned cores,
                    double busy_percent) {
    // Counts calls to stat so each reading's counters exceed the last by a fixed step: per core,
    // busy grows by busy_percent*10 and idle by (100-busy_percent)*10, so any two readings differ
    // by exactly busy_percent busy; e.g. 25.0 gives steps of 250 busy and 750 idle.
    auto readings = std::make_shared<std::atomic<int>>(0);
    SystemSource source;
    source.meminfo = [=] {
        // Only MemTotal and MemAvailable vary; e.g. 16000 MiB total with 4000 available reads as
        // 75% used.
        return fmt::format("MemTotal:       {} kB\nMemFree:         1 kB\nMemAvailable:   {} kB\n",
                           total_mib * 1024, available_mib * 1024);
    };
    source.stat = [=] {
        const int n = (*readings)++;
        const uint64_t busy = static_cast<uint64_t>(busy_percent * 10.0 * n);
        const uint64_t idle = static_cast<uint64_t>((100.0 - busy_percent) * 10.0 * n);
        // The aggregate cpu line is the per-core figures times the core count.
        std::string text = fmt::format("cpu  {} 0 0 {} 0 0 0 0 0 0\n", busy * cores, idle * cores);
        for (unsigned i = 0; i < cores; ++i)
            text += fmt::format("cpu{} {} 0 0 {} 0 0 0 0 0 0\n", i, busy, idle);
        return text + "intr 1 2 3\n";
    };
    return source;
}

// Takes one reading before returning the monitor, so checks have an earlier reading to compare
// against.
std::shared_ptr<SystemMonitor> monitor_of(SystemSource source) {
    auto monitor = std::make_shared<SystemMonitor>(std::move(source));
    runtime::block_on(monitor->refresh_system_info());
    return monitor;
}

// 3000 MiB free of 10000 is 70.0% used, and 80.0% CPU; both equal their limits and pass. 2450 free
// is 75.5% used. With two violations the primary constraint is the memory one, which is listed
// first.
TEST(SystemMonitor, VerdictsOnTheLimits) {
    struct Case {
        const char* name;
        uint64_t available_mib;
        double busy;
        bool can_proceed;
        std::vector<std::string> warnings;
        std::optional<std::string> primary;
    } cases[] = {
        {"both exactly at their limits", 3000, 80.0, true, {}, std::nullopt},
        {"both over",
         2450,
         92.3,
         false,
         {"Memory usage too high: 75.5% > 70.0%", "CPU usage too high: 92.3% > 80.0%"},
         "Memory usage too high"},
        {"processor only",
         5000,
         95.0,
         false,
         {"CPU usage too high: 95.0% > 80.0%"},
         "CPU usage too high"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto monitor = monitor_of(canned(10000, c.available_mib, 4, c.busy));
        auto status = runtime::block_on(monitor->check_resource_constraints());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->can_proceed, c.can_proceed);
        EXPECT_TRUE(status->temperature_ok);
        EXPECT_EQ(status->warnings, c.warnings);
        EXPECT_EQ(status->get_primary_constraint(), c.primary);
    }
}

TEST(SystemMonitor, WorkerCountsAndReadings) {
    struct Case {
        uint64_t available_mib;
        unsigned cores;
        unsigned expected;
    } cases[] = {{16000, 8, 4}, {3000, 2, 2}, {500, 8, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available_mib);
        auto monitor = monitor_of(canned(32000, c.available_mib, c.cores, 10.0));
        EXPECT_EQ(runtime::block_on(monitor->calculate_safe_worker_count()), c.expected);
    }
    // 75.0 follows from 12000 MiB used of 16000, and 25.0 from canned's 250-to-750 step.
    auto monitor = monitor_of(canned(16000, 4000, 2, 25.0));
    auto reading = runtime::block_on(monitor->get_current_resources());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->total_memory_mb, 16000u);
    EXPECT_EQ(reading->available_memory_mb, 4000u);
    EXPECT_FLOAT_EQ(reading->memory_used_percent, 75.0f);
    EXPECT_FLOAT_EQ(reading->cpu_usage_percent, 25.0f);
    // The key order is fixed, and the temperature is null for this source.
    EXPECT_EQ(
        to_json(*reading).dump(),
        R"({"memory_used_percent":75.0,"cpu_usage_percent":25.0,"cpu_temperature_celsius":null,"available_memory_mb":4000,"total_memory_mb":16000,"cpu_cores":2})");
}

// A worker engine that records the chunks it sees and fails those it is told to.
struct Script {
    // Every worker's engine calls into this one Script, so the mutex guards both vectors and the
    // failure map.
    std::mutex mutex;
    std::vector<size_t> sample_counts;
    std::vector<float> first_samples;  // the chunk's marker: its first sample
    std::map<float, int> failures;     // marker -> failures left (-1: always)
    // Delay before each worker's engine is ready, so a test can act while workers are still
    // loading.
    std::chrono::milliseconds load_time{0};

    // Captures this, so the Script must outlive every engine it hands out.
    EngineFactory factory() {
        return [this](std::string) -> runtime::Task<Result<ChunkTranscriber>> {
            co_await runtime::sleep(load_time);
            co_return ChunkTranscriber(
                [this](std::vector<float> samples,
                       std::optional<std::string>) -> runtime::Task<Result<std::string>> {
                    std::lock_guard lock(mutex);
                    sample_counts.push_back(samples.size());
                    // An empty chunk gets the marker -1.
                    const float marker = samples.empty() ? -1.0f : samples[0];
                    first_samples.push_back(marker);
                    // A positive count drops by one per failure, -1 never changes and always
                    // fails, and 0 lets the chunk through.
                    if (auto it = failures.find(marker); it != failures.end() && it->second != 0) {
                        if (it->second > 0) --it->second;
                        co_return error("scripted failure");
                    }
                    co_return std::string("text");
                });
        };
    }
};

// Every sample holds the marker, so the engine can tell chunks apart by their first sample; the
// default 1600 samples are 0.1 s at 16 kHz.
AudioChunk marked(uint32_t id, float marker, uint32_t rate = 16000, size_t samples = 1600) {
    AudioChunk chunk;
    chunk.id = id;
    chunk.data.assign(samples, marker);
    chunk.sample_rate = rate;
    return chunk;
}

class Parallel : public ::testing::Test {
protected:
    // Uses the fixture's monitor at call time, so a test that replaces monitor must do so before
    // make. The 2 s attempt limit keeps a stuck call short.
    std::shared_ptr<ParallelProcessor> make(unsigned workers, uint64_t check_interval_ms = 50) {
        ProcessingConfig config;
        config.max_workers = workers;
        config.resource_check_interval_ms = check_interval_ms;
        auto [processor, receiver] =
            ParallelProcessor::create(config, monitor, script.factory(), 2s);
        events.emplace(std::move(receiver));
        return processor;
    }
    void run_to_end(const std::shared_ptr<ParallelProcessor>& processor,
                    std::vector<AudioChunk> chunks) {
        ASSERT_TRUE(runtime::block_on(processor->start_processing(std::move(chunks), "tiny")));
        // Finished means nothing is pending, in flight or awaiting retry; completed and failed
        // counts are left to each test.
        ASSERT_TRUE(testing_support::eventually([&] {
            auto s = runtime::block_on(processor->get_processing_status());
            return s.pending_chunks == 0 && s.processing_chunks == 0 && s.retry_queue_size == 0;
        }));
        runtime::block_on(processor->stop_processing());
    }
    std::vector<ProcessingEvent> drain() {
        std::vector<ProcessingEvent> out;
        while (auto event = events->try_recv()) out.push_back(std::move(*event));
        return out;
    }

    // Half the memory is free and CPU is at 10%, within both limits, so the monitor neither
    // refuses nor pauses these runs.
    std::shared_ptr<SystemMonitor> monitor = monitor_of(canned(32000, 16000, 8, 10.0));
    Script script;
    std::optional<runtime::Receiver<ProcessingEvent>> events;
};

// One worker makes the order deterministic.
TEST_F(Parallel, LastChunkFirstAndRetriesBeforePending) {
    auto processor = make(1);
    script.failures[0.2f] = 1;  // chunk 1 fails once
    run_to_end(processor, {marked(0, 0.1f), marked(1, 0.2f), marked(2, 0.3f)});
    // Chunk 2 first (the end of the list), then chunk 1, its retry at once, then chunk 0.
    EXPECT_EQ(script.first_samples, (std::vector<float>{0.3f, 0.2f, 0.2f, 0.1f}));
    // The retry reused chunk 1's id, so there are three completions, not four.
    auto status = runtime::block_on(processor->get_processing_status());
    EXPECT_EQ(status.completed_chunks, 3u);
    EXPECT_EQ(status.total_chunks, 3u);
}

// With the default max_retries of 3, the events carry retry counts 0 to 3, and only the last has
// will_retry false.
TEST_F(Parallel, AChunkThatAlwaysFailsIsTriedFourTimes) {
    auto processor = make(1);
    script.failures[0.5f] = -1;
    run_to_end(processor, {marked(7, 0.5f)});
    std::vector<std::pair<uint32_t, bool>> failures;
    for (const auto& event : drain()) {
        if (event.kind != ProcessingEvent::Kind::ChunkFailed) continue;
        const auto& e = std::get<ProcessingError>(event.payload);
        EXPECT_EQ(e.error, "Transcription failed for chunk 7: scripted failure");
        failures.emplace_back(e.retry_count, e.will_retry);
    }
    EXPECT_EQ(failures, (std::vector<std::pair<uint32_t, bool>>{
                            {0, true}, {1, true}, {2, true}, {3, false}}));
    auto status = runtime::block_on(processor->get_processing_status());
    EXPECT_EQ(status.failed_chunks, 1u);
}

// 4800 samples at 48 kHz are 0.1 s and reach the engine as 1600. The empty run starts workers that
// find nothing and end, and its queue reset drops the first run's result, so the total is 0.
TEST_F(Parallel, OtherRatesReachTheEngineAt16kHzAndEmptyRunsEnd) {
    auto processor = make(2);
    run_to_end(processor, {marked(0, 0.1f, 48000, 4800)});
    EXPECT_EQ(script.sample_counts, (std::vector<size_t>{1600}));
    run_to_end(processor, {});
    auto status = runtime::block_on(processor->get_processing_status());
    EXPECT_EQ(status.total_chunks, 0u);
}

// The 60 s check interval keeps the monitor from lifting the pause during the test, and the 100 ms
// load means the worker reaches its loop already paused.
TEST_F(Parallel, StopWhilePausedStartsNoChunk) {
    script.load_time = 100ms;  // the pause lands while the worker loads its model
    auto processor = make(1, 60000);
    std::vector<AudioChunk> chunks;
    for (uint32_t i = 0; i < 5; ++i) chunks.push_back(marked(i, 0.1f));
    ASSERT_TRUE(runtime::block_on(processor->start_processing(chunks, "tiny")));
    processor->pause_processing();
    // Three times the load time, so the worker is past loading but still in its pause loop.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(script.first_samples.empty());
    // Stop ends the pause loop directly, so all five chunks remain pending.
    runtime::block_on(processor->stop_processing());
    auto status = runtime::block_on(processor->get_processing_status());
    EXPECT_TRUE(status.is_stopped);
    EXPECT_EQ(status.pending_chunks, 5u);
    EXPECT_TRUE(script.first_samples.empty());
}

// The monitor's 50 ms check sees comfortable readings and clears the pause set by
// pause_processing, so the chunk completes without a resume call.
TEST_F(Parallel, TheMonitorLiftsAUserPauseWhenResourcesAreFine) {
    script.load_time = 100ms;
    auto processor = make(1, 50);
    ASSERT_TRUE(runtime::block_on(processor->start_processing({marked(0, 0.1f)}, "tiny")));
    processor->pause_processing();
    EXPECT_TRUE(testing_support::eventually([&] {
        return runtime::block_on(processor->get_processing_status()).completed_chunks == 1;
    }));
    runtime::block_on(processor->stop_processing());
}

// 95% CPU fails the start-up check, and the primary constraint becomes the error text.
TEST_F(Parallel, StartRefusedWhenResourcesAreShort) {
    monitor = monitor_of(canned(32000, 16000, 8, 95.0));
    auto processor = make(2);
    auto started = runtime::block_on(processor->start_processing({marked(0, 0.1f)}, "tiny"));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Cannot start processing: CPU usage too high");
}

class ParallelCommands : public ::testing::Test {
protected:
    // The managed state uses the scripted engine and a monitor with 16000 MiB free and 8 cores.
    void SetUp() override {
        harness.states.manage(ParallelProcessorState::create(
            script.factory(), monitor_of(canned(32000, 16000, 8, 10.0))));
        register_parallel_commands(harness.table);
    }
    Script script;
    testing_support::CommandHarness harness;
};

// Every command that needs a processor refuses before initialisation, while
// calculate_optimal_workers works without one.
TEST_F(ParallelCommands, BeforeInitialisationAndChunkPreparation) {
    for (const char* command : {"pause_parallel_processing", "resume_parallel_processing",
                                "stop_parallel_processing", "get_parallel_processing_status"})
        EXPECT_EQ(harness.call(command).value, "Parallel processor not initialized") << command;
    EXPECT_EQ(harness
                  .call("start_parallel_processing",
                        {{"audioChunks", nlohmann::json::array()}, {"modelName", "tiny"}})
                  .value,
              "Parallel processor not initialized");
    EXPECT_EQ(harness.call("calculate_optimal_workers").value, 4);

    // 100000 samples in 2000 ms chunks of 32000 samples: three full chunks and 4000 left over,
    // which is 250 ms.
    auto prepared =
        harness.call("prepare_audio_chunks", {{"audioData", std::vector<float>(100000, 0.0f)},
                                              {"sampleRate", 16000},
                                              {"chunkDurationMs", 2000}});
    ASSERT_TRUE(prepared.ok);
    ASSERT_EQ(prepared.value.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(prepared.value[i]["id"], i);
        EXPECT_EQ(prepared.value[i]["start_time_ms"], 2000.0 * i);
        EXPECT_EQ(prepared.value[i]["data"].size(), i < 3 ? 32000u : 4000u);
    }
    EXPECT_EQ(prepared.value[3]["duration_ms"], 250.0);
    // Without chunkDurationMs, the first chunk has 480000 samples, 30 s at 16 kHz.
    auto whole =
        harness.call("prepare_audio_chunks",
                     {{"audioData", std::vector<float>(500000, 0.0f)}, {"sampleRate", 16000}});
    EXPECT_EQ(whole.value[0]["data"].size(), 480000u);
    // A rate of 0, a 0.01 ms chunk (0.16 samples) and a negative length all come to less than one
    // sample.
    for (auto bad :
         {nlohmann::json{{"audioData", {0.0}}, {"sampleRate", 0}},
          nlohmann::json{{"audioData", {0.0}}, {"sampleRate", 16000}, {"chunkDurationMs", 0.01}},
          nlohmann::json{{"audioData", {0.0}}, {"sampleRate", 16000}, {"chunkDurationMs", -5}}})
        EXPECT_EQ(harness.call("prepare_audio_chunks", bad).value,
                  "Chunk length must be at least one sample")
            << bad.dump();
}

TEST_F(ParallelCommands, InitialiseStartAndStop) {
    // maxWorkers 10 is capped at 4, and the message reports the capped figure.
    EXPECT_EQ(
        harness.call("initialize_parallel_processor", {{"maxWorkers", 10}, {"memoryBudgetMb", 300}})
            .value,
        "Parallel processor initialized with 4 workers, 300MB memory per worker");
    // A chunk without data is refused by the decoder before any processing starts.
    auto bad = harness.call(
        "start_parallel_processing",
        {{"audioChunks",
          {{{"id", 1}, {"sample_rate", 16000}, {"start_time_ms", 0}, {"duration_ms", 1}}}},
         {"modelName", "tiny"}});
    EXPECT_EQ(bad.value, "Failed to parse audio chunks: missing field `data`");
    nlohmann::json chunk = {{"id", 3},
                            {"data", std::vector<float>(1600, 0.1f)},
                            {"sample_rate", 16000},
                            {"start_time_ms", 0},
                            {"duration_ms", 100}};
    EXPECT_EQ(
        harness.call("start_parallel_processing", {{"audioChunks", {chunk}}, {"modelName", "tiny"}})
            .value,
        "Started parallel processing of 1 chunks with model tiny");
    ASSERT_TRUE(testing_support::eventually([&] {
        return harness.call("get_parallel_processing_status").value["completed_chunks"] == 1;
    }));
    EXPECT_EQ(harness.call("stop_parallel_processing").value, "Processing stopped");
    // A safe worker count of 4 matches calculate_optimal_workers on the same readings.
    auto report = harness.call("test_parallel_processing_setup").value.get<std::string>();
    EXPECT_NE(report.find("✅ Resource constraints: All clear\n"), std::string::npos) << report;
    EXPECT_NE(report.find("✅ Safe worker count: 4\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace whisper_engine
