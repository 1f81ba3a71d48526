// Dictation's latencies on our side of the stream, against a loopback peer started here, with
// the microphone, the desktop and the shortcuts replaced by fakes:
//   stop to the finalize frame on the wire (target 60 ms);
//   the start frame on the wire to the first audio frame, the microphone delivering in real
//   time (target 150 ms; 100 ms of it is the first frame's own audio);
//   "corrected" on the wire to the paste being asked of the desktop (target 200 ms past the
//   paste's own 100 ms of waits, which the fake desktop leaves out);
//   CPU of the whole process while listening, as a share of one core (target 2 %).
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include <benchmark/benchmark.h>

#include "cloud_streaming/tests/fake_peer.h"
#include "dictation/hotkey.h"
#include "dictation/session.h"
#include "dictation/tests/fakes.h"
#include "ipc/app_handle.h"
#include "ipc/events.h"
#include "ipc/state_registry.h"
#include "runtime/runtime.h"

namespace dictation {
namespace {

using cloud_streaming::testing::FakePeer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Records when the paste was asked for.
class TimedDesktop final : public Desktop {
public:
    std::optional<PasteTarget> capture_frontmost() override {
        return PasteTarget{4242, "Text Editor", "gedit", 7};
    }
    std::optional<FocusedContext> read_focused_context(bool) override { return std::nullopt; }
    bool is_trusted() override { return true; }
    InjectResult inject_text(const ipc::AppHandle&, const PasteTarget&,
                             const std::string&) override {
        pasted_at.store(Clock::now().time_since_epoch().count());
        return {};
    }
    std::atomic<Clock::rep> pasted_at{0};
};

// One session environment: fakes installed, signed in to the peer, quick resets between
// rounds, a feeder that delivers 10 ms blocks at 48 kHz in real time while it runs.
class Rig {
public:
    Rig() {
        session::reset_for_tests();
        hotkey::reset_for_tests();
        set_desktop(desktop);
        set_mic_source(mic);
        set_shortcut_host(shortcuts);
        mic->rate = 48000;
        RUNTIME_ENABLED = true;
        auto limits = session::timeouts();
        limits.reset = 10ms;
        limits.reset_after_fallback = 10ms;
        session::set_timeouts(limits);
        session::set_auth(app, AuthConfig{peer.base_url(), "key", "jwt"});
        feeder = std::thread([this] {
            std::vector<float> block(480);
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
            auto next = Clock::now();
            while (!stopping) {
                next += 10ms;
                (void)mic->deliver(block);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Rig() {
        stopping = true;
        feeder.join();
        runtime::block_on(session::shutdown(app));
        RUNTIME_ENABLED = false;
        set_desktop(nullptr);
        set_mic_source(nullptr);
        set_shortcut_host(nullptr);
    }

    std::size_t texts() {
        std::size_t count = 0;
        for (const auto& connection : peer.connections()) count += connection.texts.size();
        return count;
    }
    // Starts a session and waits for the start frame at the peer, then answers "started".
    bool start() {
        const auto before = texts();
        runtime::block_on(session::start(app));
        if (!wait_for([&] { return texts() > before; })) return false;
        peer.send_text(R"({"type":"started"})");
        return true;
    }
    // Back to idle for the next round: the utterance is answered.
    bool finish() {
        peer.send_text(R"({"type":"corrected","text":"Done."})");
        return wait_for([] { return session::current_phase() == Phase::Idle; });
    }

    ipc::EventBus events;
    ipc::StateRegistry states;
    ipc::AppHandle app{events, states};
    FakePeer peer;
    std::shared_ptr<TimedDesktop> desktop = std::make_shared<TimedDesktop>();
    std::shared_ptr<testing::FakeMicSource> mic = std::make_shared<testing::FakeMicSource>();
    std::shared_ptr<testing::FakeShortcuts> shortcuts = std::make_shared<testing::FakeShortcuts>();
    std::atomic<bool> stopping{false};
    std::thread feeder;
};

// Twenty rounds, each timed by the benchmark itself, in milliseconds.
void timed_rounds(benchmark::internal::Benchmark* rounds) {
    rounds->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
}

void BM_StopToFinalizeOnTheWire(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        if (!rig.start()) return state.SkipWithError("no start frame");
        std::this_thread::sleep_for(200ms);
        const auto before = rig.texts();
        const auto began = Clock::now();
        runtime::block_on(session::stop(rig.app));
        if (!wait_for([&] { return rig.texts() > before; }))
            return state.SkipWithError("no finalize frame");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        if (!rig.finish()) return state.SkipWithError("the session did not end");
    }
}
BENCHMARK(BM_StopToFinalizeOnTheWire)->Apply(timed_rounds);

void BM_StartFrameToFirstAudioFrame(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        const auto audio_before = rig.peer.audio_bytes();
        const auto texts_before = rig.texts();
        // The socket is warm after the first round; the start frame's arrival starts the clock.
        runtime::block_on(session::start(rig.app));
        if (!wait_for([&] { return rig.texts() > texts_before; }, 5s))
            return state.SkipWithError("no start frame");
        const auto began = Clock::now();
        rig.peer.send_text(R"({"type":"started"})");
        if (!wait_for([&] { return rig.peer.audio_bytes() > audio_before; }))
            return state.SkipWithError("no audio frame");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
        runtime::block_on(session::stop(rig.app));
        if (!rig.finish()) return state.SkipWithError("the session did not end");
    }
}
BENCHMARK(BM_StartFrameToFirstAudioFrame)->Apply(timed_rounds);

void BM_CorrectedToPaste(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        if (!rig.start()) return state.SkipWithError("no start frame");
        runtime::block_on(session::stop(rig.app));
        if (!wait_for([] { return session::current_phase() == Phase::Correcting; }))
            return state.SkipWithError("not correcting");
        rig.desktop->pasted_at = 0;
        const auto began = Clock::now();
        rig.peer.send_text(R"({"type":"corrected","text":"Hello from dictation."})");
        if (!wait_for([&] { return rig.desktop->pasted_at.load() != 0; }))
            return state.SkipWithError("no paste");
        const auto pasted = Clock::time_point(Clock::duration(rig.desktop->pasted_at.load()));
        state.SetIterationTime(std::chrono::duration<double>(pasted - began).count());
        if (!wait_for([] { return session::current_phase() == Phase::Idle; }))
            return state.SkipWithError("the session did not end");
    }
}
BENCHMARK(BM_CorrectedToPaste)->Apply(timed_rounds);

// The process's CPU while two seconds of listening stream, as a share of one core (the
// counter "core_share", target at most 0.02), the feeder's own work included.
void BM_ListeningCpu(benchmark::State& state) {
    Rig rig;
    double share = 0;
    for (auto _ : state) {
        if (!rig.start()) return state.SkipWithError("no start frame");
        std::this_thread::sleep_for(300ms);
        const double cpu_before = process_cpu_seconds();
        const auto began = Clock::now();
        std::this_thread::sleep_for(2s);
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        share = (process_cpu_seconds() - cpu_before) / wall;
        runtime::block_on(session::stop(rig.app));
        if (!rig.finish()) return state.SkipWithError("the session did not end");
    }
    state.counters["core_share"] = share;
}
BENCHMARK(BM_ListeningCpu)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace dictation
