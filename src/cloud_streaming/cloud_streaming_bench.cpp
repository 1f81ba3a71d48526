// The cloud stream's per-window costs on the pipeline's path: push_if_active into a live
// session's queue (target under 50 µs per 600 ms window, never waiting for a lock), and the
// conversion and framing of one window, 28,800 samples at 48 kHz into six frames (target under
// 200 µs). The session streams to a loopback peer started here.
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>

#include <benchmark/benchmark.h>

#include "audio/transcription/router.h"
#include "cloud_streaming/protocol.h"
#include "cloud_streaming/session.h"
#include "cloud_streaming/tests/fake_peer.h"
#include "ipc/app_handle.h"
#include "ipc/events.h"
#include "ipc/state_registry.h"
#include "runtime/runtime.h"

namespace {

namespace cs = cloud_streaming;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<float> window() {
    std::vector<float> block(28800);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    return block;
}

void BM_PushIfActiveLiveSession(benchmark::State& state) {
    cs::testing::FakePeer peer;
    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app(events, states);
    cs::CloudStreamingConfig config{
        peer.base_url() + "/stream", "key", "token", "bench", "en", 48000};
    auto started = runtime::block_on(cs::start(app, config));
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    auto block = window();
    std::size_t expected = 0;
    for (auto _ : state) {
        // The pushing thread's own CPU time: the wake it sends may let the session's thread
        // take the core at once, which a wall clock would charge to the push.
        double begin = thread_cpu_seconds();
        cs::push_if_active(block);
        state.SetIterationTime(thread_cpu_seconds() - begin);
        // Windows come every 600 ms: let the session send this one before the next.
        expected += 19200;
        while (peer.audio_bytes() < expected) std::this_thread::yield();
    }
    runtime::block_on(cs::stop());
}
BENCHMARK(BM_PushIfActiveLiveSession)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->UseManualTime();

void BM_ConvertAndFrameWindow(benchmark::State& state) {
    auto block = window();
    std::uint8_t frame[cs::kFrameBytes];
    for (auto _ : state) {
        cs::FrameBuffer buffer;
        buffer.append(cs::resample_and_to_pcm16(block, 48000, cs::kFrameSampleRate));
        int frames = 0;
        while (buffer.has_frame()) {
            std::memcpy(frame, buffer.front().data(), cs::kFrameBytes);
            benchmark::DoNotOptimize(frame);
            buffer.pop_frame();
            ++frames;
        }
        if (frames != 6) state.SkipWithError("a window must give six frames");
    }
}
BENCHMARK(BM_ConvertAndFrameWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The floor under push_if_active: copying one window into warm memory.
void BM_CopyWindowBaseline(benchmark::State& state) {
    auto block = window();
    std::vector<float> copy(block.size());
    for (auto _ : state) {
        copy.assign(block.begin(), block.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyWindowBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
