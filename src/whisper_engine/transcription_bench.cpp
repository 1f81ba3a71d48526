// Chunk transcription speed on random-weight models of the real tiny and base sizes: one 10 s
// chunk at 48 kHz brought to 16 kHz and decoded with the live parameters on 4 threads, and
// the parallel processor's throughput on 24 such chunks with 1, 2 and 4 workers.
// Random weights never end a segment, so each window stops at 50 tokens (about what a real
// 10 s of speech yields) and the temperature fallback is off.
// The worker's own path (chunk in, segment out: transcribe_chunk_with_provider on a loaded
// WhisperEngine, its state pool and decode settings of the High tier) runs on the Whisper
// sentence models of the tiny and base dimensions, which end their segment after the sentence
// as a real model ends a short utterance, so nothing is capped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

#include "audio/audio_processing.h"
#include "audio/transcription/worker.h"
#include "ipc/app_handle.h"
#include "ipc/events.h"
#include "ipc/state_registry.h"
#include "local_ai/local_ai.h"
#include "ml/whisper/context.h"
#include "ml/whisper/model_file.h"
#include "ml/whisper/state.h"
#include "ml/whisper/state_pool.h"
#include "ml/whisper/test_fixtures.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "testing/test_paths.h"
#include "whisper_engine/parallel_processor.h"
#include "whisper_engine/system_monitor.h"
#include "whisper_engine/transcription.h"
#include "whisper_engine/transcription_slot.h"
#include "whisper_engine/whisper_engine.h"

namespace {

using ml::whisper::testing::RandomDims;

std::shared_ptr<const ml::whisper::Context> make_model(const RandomDims& dims) {
    auto bytes = ml::whisper::testing::random_model_bytes(dims);
    if (bytes.empty()) return nullptr;
    auto model = ml::whisper::ModelFile::parse(std::move(bytes));
    if (!model) return nullptr;
    auto context = ml::whisper::Context::from_model(std::move(*model));
    if (!context) return nullptr;
    return std::shared_ptr<const ml::whisper::Context>(std::move(*context));
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<float> speech_like(size_t n, uint32_t seed) {
    std::vector<float> pcm(n);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < n; ++i)
        pcm[i] = 0.2f * std::sin(0.01f * static_cast<float>(i)) + noise(rng);
    return pcm;
}

ml::whisper::FullParams live_params(int threads) {
    whisper_engine::HardwareProfile profile;
    profile.performance_tier = whisper_engine::PerformanceTier::High;
    auto params = whisper_engine::decode_params(profile, std::string("en"), 0.0f);
    params.n_threads = threads;
    params.max_tokens = 50;
    params.temperature_inc = 0.0f;
    return params;
}

void BM_ChunkTranscription10s48k(benchmark::State& bench, RandomDims dims) {
    auto context = make_model(dims);
    if (!context)
        return bench.SkipWithError("whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)");
    const auto chunk = speech_like(10 * 48000, 3);
    const auto params = live_params(4);
    double seconds = 0.0;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        auto samples = audio::resample_audio(chunk, 48000, 16000);
        auto state = ml::whisper::State::create(*context);
        if (!state || !(*state)->full(params, samples)) return bench.SkipWithError("decode failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Processing time over audio time; targets: below 0.2 for tiny, 0.5 for base.
    bench.counters["real_time_factor"] =
        seconds / (10.0 * static_cast<double>(std::max<int64_t>(1, bench.iterations())));
}

// One 10 s chunk at 48 kHz through the worker's transcription of a chunk, on a WhisperEngine of
// the High tier (4 threads) with the sentence model of `dims` loaded; the engine's state pool
// is warm after the first chunk, as in a recording.
void BM_WorkerChunkToSegment(benchmark::State& bench, RandomDims dims) {
    auto dir = ml::whisper::testing::fixture_dir();
    if (!dir) return bench.SkipWithError("whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)");
    const bool base = dims.n_state == ml::whisper::testing::kRandomBase.n_state;
    auto model = ml::whisper::testing::sentence_model(*dir / "for-tests-ggml-tiny.bin",
                                                      ml::whisper::testing::kSentence, dims);
    if (!model) return bench.SkipWithError(model.error().c_str());
    testing_support::TempDir models;
    const std::string name = base ? "base" : "tiny";
    {
        std::ofstream out(models.path() / ("ggml-" + name + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(model->bytes.data()),
                  static_cast<std::streamsize>(model->bytes.size()));
    }
    local_ai::set_cloud_route_active(false);
    whisper_engine::HardwareProfile profile;
    profile.performance_tier = whisper_engine::PerformanceTier::High;
    auto created = whisper_engine::WhisperEngine::new_with_models_dir(
        models.path(), [profile] { return profile; });
    if (!created) return bench.SkipWithError(created.error().c_str());
    std::shared_ptr<whisper_engine::WhisperEngine> engine = std::move(*created);
    runtime::block_on(engine->discover_models());
    if (auto loaded = runtime::block_on(engine->load_model(name)); !loaded)
        return bench.SkipWithError(loaded.error().c_str());
    preferences::set_language_preference_cache("en");
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app(events, states);
    const auto whisper = audio::transcription::TranscriptionEngine::whisper(
        std::make_shared<whisper_engine::TranscriptionAdapter>(engine));
    const auto pcm = speech_like(10 * 48000, 3);
    auto one = [&]() -> bool {
        audio::AudioChunk chunk{pcm, 0.0, 1, 48000, audio::DeviceType::Microphone};
        auto out = runtime::block_on(
            audio::transcription::transcribe_chunk_with_provider(whisper, std::move(chunk), app));
        return out && out->text == ml::whisper::testing::kSentence;
    };
    if (!one()) return bench.SkipWithError("the chunk did not become the sentence");
    double seconds = 0.0;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        if (!one()) return bench.SkipWithError("the chunk did not become the sentence");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double chunks = static_cast<double>(std::max<int64_t>(1, bench.iterations()));
    // Targets: below 0.2 for tiny, 0.5 for base.
    bench.counters["real_time_factor"] = seconds / (10.0 * chunks);
    // The CPU a chunk takes on all threads: on a busy machine, what the wall time no longer says.
    bench.counters["cpu_seconds_per_chunk"] = (process_cpu_seconds() - cpu_before) / chunks;
}

// The processor's workers on one shared random model, each decoding with cores ÷ workers
// threads so that more workers do not oversubscribe the machine.
void BM_ParallelProcessor24Chunks(benchmark::State& bench) {
    const unsigned workers = static_cast<unsigned>(bench.range(0));
    auto context = make_model(ml::whisper::testing::kRandomTiny);
    if (!context)
        return bench.SkipWithError("whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int threads = static_cast<int>(std::max(1u, std::min(4u, cores / workers)));
    const auto params = live_params(threads);
    using namespace whisper_engine::parallel_processor;
    // Each worker's engine keeps its state between chunks, as WhisperEngine's state pool does.
    EngineFactory factory = [context,
                             params](std::string) -> runtime::Task<Result<ChunkTranscriber>> {
        auto states = std::make_shared<ml::whisper::StatePool>(context, 1);
        co_return ChunkTranscriber(
            [states, params](std::vector<float> samples,
                             std::optional<std::string>) -> runtime::Task<Result<std::string>> {
                auto decode = [states, params,
                               samples = std::move(samples)]() -> Result<std::string> {
                    auto state = TRY(states->take());
                    auto done = state->full(params, samples);
                    auto text = whisper_engine::join_segments(state->segments());
                    states->give_back(std::move(state));
                    if (!done) return error(done.error());
                    return text;
                };
                auto text = co_await runtime::spawn_blocking(std::move(decode));
                co_return text;
            });
    };
    std::vector<AudioChunk> chunks;
    for (uint32_t i = 0; i < 24; ++i) {
        AudioChunk chunk;
        chunk.id = i;
        chunk.data = speech_like(10 * 16000, i);
        chunk.duration_ms = 10000.0;
        chunks.push_back(std::move(chunk));
    }
    // A monitor that always finds room: the benchmark measures the workers, not the machine's
    // load at the time.
    whisper_engine::SystemSource roomy{
        [] { return std::string("MemTotal: 67108864 kB\nMemAvailable: 60000000 kB\n"); },
        [] {
            return std::string(
                "cpu0 0 0 0 100 0 0 0 0\ncpu1 0 0 0 100 0 0 0 0\ncpu2 0 0 0 100 0 0 0 0\ncpu3 0 0 "
                "0 100 0 0 0 0\n");
        }};
    auto monitor = std::make_shared<whisper_engine::SystemMonitor>(roomy);
    double seconds = 0.0;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : bench) {
        ProcessingConfig config;
        config.max_workers = workers;
        config.resource_check_interval_ms = 60000;
        auto [processor, events] = ParallelProcessor::create(config, monitor, factory);
        const auto start = std::chrono::steady_clock::now();
        if (!runtime::block_on(processor->start_processing(chunks, "tiny")))
            return bench.SkipWithError("start refused");
        while (true) {
            auto status = runtime::block_on(processor->get_processing_status());
            if (status.completed_chunks + status.failed_chunks == chunks.size()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        runtime::block_on(processor->stop_processing());
    }
    bench.counters["chunks_per_second"] =
        24.0 * static_cast<double>(bench.iterations()) / std::max(seconds, 1e-9);
    // On a busy machine the wall time shows the share of cores it got; this, what the work took.
    bench.counters["cpu_seconds_per_chunk"] =
        (process_cpu_seconds() - cpu_before) / (24.0 * static_cast<double>(bench.iterations()));
    bench.counters["threads_per_worker"] = threads;
}

}  // namespace

BENCHMARK_CAPTURE(BM_ChunkTranscription10s48k, tiny, ml::whisper::testing::kRandomTiny)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ChunkTranscription10s48k, base, ml::whisper::testing::kRandomBase)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WorkerChunkToSegment, tiny, ml::whisper::testing::kRandomTiny)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WorkerChunkToSegment, base, ml::whisper::testing::kRandomBase)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ParallelProcessor24Chunks)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
