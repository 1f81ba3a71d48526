// 60 s of 44.1 kHz stereo per channel (microphone and system) through AudioCapture and the live
// pipeline with the embedded Silero segmenter, fed as fast as it goes. Reports the CPU time per
// stream as a share of one core in real time and the memory a second recording adds, and (mixer
// alignment) the zero padding the mixer adds to a continuous system tone fed in 10 ms and 21 ms
// blocks beside a continuous microphone.
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <numbers>
#include <string>

#include <benchmark/benchmark.h>

#include "audio/audio_capture.h"
#include "audio/pipeline.h"
#include "logging/log.h"
#include "ml/blas.h"
#include "runtime/runtime.h"

namespace {

using namespace audio;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        std::getline(status, key);
    }
    return 0;
}

SharedDevice bench_device(const char* name) {
    return std::make_shared<const devices::AudioDevice>(
        devices::AudioDevice{name, devices::DeviceType::Input, "", ""});
}

// Speech-like input: a tone that comes and goes every two seconds, in stereo.
std::vector<float> stereo_block(std::size_t frames, std::size_t offset, double rate) {
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(offset + i) / rate;
        const bool on = static_cast<long>(t) % 4 < 2;
        const float x = on ? static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t)) : 0;
        out[2 * i] = x;
        out[2 * i + 1] = x;
    }
    return out;
}

runtime::Task<void> drain(runtime::Receiver<AudioChunk> receiver, std::size_t* samples) {
    while (auto chunk = co_await receiver.recv()) *samples += chunk->data.size();
}

// One recording of `seconds` through both captures and the pipeline; the process CPU seconds.
double record_once(double seconds) {
    constexpr double kRate = 44100;
    constexpr std::size_t kFrames = 441;  // 10 ms buffers
    auto recording = RecordingState::create();
    auto [t_sender, t_receiver] = runtime::channel<AudioChunk>();
    auto [r_sender, r_receiver] = runtime::channel<AudioChunk>();
    std::size_t segment_samples = 0, mixed_samples = 0;
    runtime::spawn(drain(std::move(t_receiver), &segment_samples));
    runtime::spawn(drain(std::move(r_receiver), &mixed_samples));
    AudioPipelineManager pipeline;
    PipelineStartParams params(std::move(t_sender));
    params.recording_state = recording;
    params.recording_sender = std::move(r_sender);
    (void)pipeline.start(std::move(params));
    recording->start_recording();
    AudioCapture mic(bench_device("Bench Mic"), recording, 44100, 2, DeviceType::Microphone);
    AudioCapture system(bench_device("Bench Output"), recording, 44100, 2, DeviceType::System);
    const double cpu_before = process_cpu_seconds();
    const auto blocks = static_cast<std::size_t>(seconds * kRate / kFrames);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto block = stereo_block(kFrames, b * kFrames, kRate);
        mic.process_audio_data(block);
        system.process_audio_data(block);
    }
    recording->stop_recording();
    (void)runtime::block_on(pipeline.force_flush_and_stop());
    benchmark::DoNotOptimize(segment_samples);
    benchmark::DoNotOptimize(mixed_samples);
    return process_cpu_seconds() - cpu_before;
}

// CPU per stream for one recording, and the resident memory a second recording adds after the
// first (a leak or a growing buffer shows here; the first recording also loads the model).
void pipeline_two_streams(benchmark::State& state) {
    ml::use_single_threaded_blas();
    const double seconds = static_cast<double>(state.range(0));
    double cpu_per_stream = 0;
    double rss_growth = 0;
    for (auto _ : state) {
        const double cpu = record_once(seconds);
        const double rss_after_first = resident_mib();
        (void)record_once(seconds);
        rss_growth = resident_mib() - rss_after_first;
        cpu_per_stream = cpu / (2 * seconds) * 100.0;
    }
    state.counters["core_percent_per_stream"] = cpu_per_stream;
    state.counters["rss_growth_second_recording_mib"] = rss_growth;
}

// The zero padding of a continuous system tone next to a continuous microphone, both at 48 kHz,
// when the system side arrives in `block_ms` blocks and the microphone in 10 ms blocks.
void mixer_alignment(benchmark::State& state) {
    const auto block_ms = static_cast<std::size_t>(state.range(0));
    const std::size_t system_block = 48 * block_ms;
    const std::size_t mic_block = 480;
    double padded_percent = 0;
    for (auto _ : state) {
        AudioMixerRingBuffer ring(48000);
        std::size_t zeros = 0, total = 0;
        std::size_t system_due = 0;  // system samples owed by real time so far
        std::size_t system_sent = 0;
        for (std::size_t t = 0; t < 48000 * 60; t += mic_block) {
            ring.add_samples(false, std::vector<float>(mic_block, 0.1f));
            system_due += mic_block;
            while (system_sent + system_block <= system_due) {
                ring.add_samples(true, std::vector<float>(system_block, 0.5f));
                system_sent += system_block;
            }
            while (auto window = ring.extract_window()) {
                for (float x : window->second) zeros += x == 0.0f;
                total += window->second.size();
            }
        }
        padded_percent =
            total ? 100.0 * static_cast<double>(zeros) / static_cast<double>(total) : 0;
    }
    state.counters["system_zero_padding_percent"] = padded_percent;
}

BENCHMARK(pipeline_two_streams)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(mixer_alignment)->Arg(10)->Arg(21)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
