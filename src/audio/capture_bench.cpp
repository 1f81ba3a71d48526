// Capture on a live sound server (run by scripts/bench-capture under tests/run-with-pulse.sh):
//   impulse_latency: an impulse written into the speakers' null sink until its chunk reaches
//     the pipeline's input (target 60 ms);
//   speech_end_to_segment: the end of a tone burst until its segment leaves the pipeline, per
//     path (targets: redemption + 100 ms, 700 ms microphone, 900 ms system);
//   two_stream_capture_cpu: process CPU for 60 s of microphone and system capture through the
//     pipeline (target 8% of one core).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include "audio/pipeline.h"
#include "audio/stream.h"
#include "ml/blas.h"
#include "runtime/runtime.h"

namespace {

using namespace audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

SharedDevice device(const char* name, devices::DeviceType type) {
    return std::make_shared<const devices::AudioDevice>(devices::AudioDevice{name, type, "", ""});
}

// A low-latency mono float32 48 kHz playback stream into one sink.
class Player {
public:
    explicit Player(const char* sink) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int failure = 0;
        m_simple = pa_simple_new(nullptr, "murnavel-bench", PA_STREAM_PLAYBACK, sink, "bench",
                                 &spec, nullptr, &attr, &failure);
    }
    ~Player() {
        if (m_simple) pa_simple_free(m_simple);
    }
    bool ok() const { return m_simple != nullptr; }
    void write(const std::vector<float>& samples) {
        pa_simple_write(m_simple, samples.data(), samples.size() * sizeof(float), nullptr);
    }
    void silence(std::chrono::milliseconds d) {
        write(std::vector<float>(static_cast<std::size_t>(48 * d.count()), 0.0f));
    }

private:
    pa_simple* m_simple = nullptr;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void impulse_latency(benchmark::State& state) {
    std::vector<double> latencies;
    for (auto _ : state) {
        auto recording = RecordingState::create();
        auto [sender, receiver] = runtime::channel<AudioChunk>();
        recording->set_audio_sender(std::move(sender));
        recording->start_recording();
        auto stream = AudioStream::create_with_backend(
            device("Speakers", devices::DeviceType::Output), recording, DeviceType::System,
            capture::AudioCaptureBackend::CoreAudio);
        Player player("speakers");
        if (!stream || !player.ok()) {
            state.SkipWithError("no test sound server (run scripts/bench-capture)");
            return;
        }
        for (int round = 0; round < 10; ++round) {
            player.silence(300ms);
            while (receiver.try_recv()) {
            }
            std::vector<float> impulse(480, 0.0f);
            std::fill(impulse.begin(), impulse.begin() + 48, 0.9f);
            const auto sent = Clock::now();
            player.write(impulse);
            std::optional<double> arrived;
            while (!arrived && Clock::now() - sent < 1s) {
                if (auto chunk = receiver.try_recv()) {
                    for (float x : chunk->data)
                        if (std::fabs(x) > 0.3f) {
                            arrived = std::chrono::duration<double, std::milli>(Clock::now() - sent)
                                          .count();
                            break;
                        }
                } else {
                    std::this_thread::sleep_for(200us);
                }
            }
            if (arrived) latencies.push_back(*arrived);
        }
    }
    state.counters["median_ms"] = median(latencies);
    state.counters["max_ms"] =
        latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
}

// A spoken sentence (espeak-ng, through sox) as mono float32 at 48 kHz; empty without the tools.
std::vector<float> synthetic_speech() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "capture-bench-XXXXXX").string();
    const char* folder = mkdtemp(pattern.data());
    if (!folder) return {};
    const std::string wav = std::string(folder) + "/speech.wav";
    const std::string raw = std::string(folder) + "/speech.raw";
    const std::string command = "espeak-ng -w '" + wav +
                                "' 'the quarterly report is ready for review' && sox '" + wav +
                                "' -t f32 -r 48000 -c 1 '" + raw + "'";
    std::vector<float> samples;
    if (std::system(command.c_str()) == 0) {
        if (FILE* f = std::fopen(raw.c_str(), "rb")) {
            float buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
                samples.insert(samples.end(), buffer, buffer + n);
            std::fclose(f);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return samples;
}

// The end of a spoken sentence until the pipeline hands its last segment on.
double speech_end_ms(DeviceType path) {
    auto recording = RecordingState::create();
    auto [t_sender, segments] = runtime::channel<AudioChunk>();
    AudioPipelineManager pipeline;
    PipelineStartParams params(std::move(t_sender));
    params.recording_state = recording;
    (void)pipeline.start(std::move(params));
    recording->start_recording();
    const bool mic = path == DeviceType::Microphone;
    auto stream = AudioStream::create_with_backend(
        mic ? device("Virtual_Microphone", devices::DeviceType::Input)
            : device("Speakers", devices::DeviceType::Output),
        recording, path, capture::AudioCaptureBackend::CoreAudio);
    Player player(mic ? "mic_feed" : "speakers");
    if (!stream || !player.ok()) return -1;
    const auto speech = synthetic_speech();
    if (speech.empty()) return -1;
    player.silence(2000ms);  // the segmenter is built meanwhile
    player.write(speech);
    // The write returns once the last samples are queued (10 ms of playback buffer).
    const auto ended = Clock::now() + 10ms;
    std::optional<double> latency;
    std::thread silence([&player] { player.silence(3000ms); });
    // The last segment of the speech marks its end.
    while (Clock::now() - ended < 2500ms) {
        if (auto chunk = segments.try_recv())
            latency = std::chrono::duration<double, std::milli>(Clock::now() - ended).count();
        else
            std::this_thread::sleep_for(1ms);
    }
    silence.join();
    recording->stop_recording();
    (void)runtime::block_on(pipeline.force_flush_and_stop());
    return latency.value_or(-1);
}

void speech_end_to_segment(benchmark::State& state) {
    ml::use_single_threaded_blas();
    const auto path = state.range(0) == 0 ? DeviceType::Microphone : DeviceType::System;
    double ms = 0;
    for (auto _ : state) ms = speech_end_ms(path);
    if (ms < 0) state.SkipWithError("no segment (or no test sound server)");
    state.counters["ms"] = ms;
    state.counters["target_ms"] = path == DeviceType::Microphone ? 700 : 900;
}

void two_stream_capture_cpu(benchmark::State& state) {
    ml::use_single_threaded_blas();
    const auto seconds = std::chrono::seconds(state.range(0));
    double percent = 0;
    for (auto _ : state) {
        auto recording = RecordingState::create();
        auto [t_sender, t_receiver] = runtime::channel<AudioChunk>();
        auto [r_sender, r_receiver] = runtime::channel<AudioChunk>();
        AudioPipelineManager pipeline;
        PipelineStartParams params(std::move(t_sender));
        params.recording_state = recording;
        params.recording_sender = std::move(r_sender);
        (void)pipeline.start(std::move(params));
        recording->start_recording();
        AudioStreamManager streams(recording);
        if (!streams.start_streams(device("Virtual_Microphone", devices::DeviceType::Input),
                                   device("Speakers", devices::DeviceType::Output))) {
            state.SkipWithError("no test sound server (run scripts/bench-capture)");
            return;
        }
        std::this_thread::sleep_for(2s);  // the model is built
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(seconds);
        percent = (process_cpu_seconds() - before) /
                  std::chrono::duration<double>(seconds).count() * 100.0;
        recording->stop_recording();
        (void)runtime::block_on(pipeline.force_flush_and_stop());
        streams.stop_streams();
        while (t_receiver.try_recv() || r_receiver.try_recv()) {
        }
    }
    state.counters["core_percent"] = percent;
}

BENCHMARK(impulse_latency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(speech_end_to_segment)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(two_stream_capture_cpu)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
