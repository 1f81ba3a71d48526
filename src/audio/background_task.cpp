#include "audio/background_task.h"

#include <chrono>
#include <utility>

#include "runtime/runtime.h"

namespace audio {
namespace {

runtime::Task<void> run_job(BackgroundTask::Job job, BackgroundTask::RunningFlag running,
                            runtime::OneShotReceiver<StopSignal> stop) {
    auto body = job(std::move(running), std::move(stop));
    co_await std::move(body);
}

// Fires `running` false when the stop signal arrives (or its sender is dropped).
runtime::Task<void> watch_stop(BackgroundTask::RunningFlag running,
                               runtime::OneShotReceiver<StopSignal> stop) {
    co_await stop;
    running->store(false);
}

}  // namespace

void BackgroundTask::start(Job job) {
    if (m_handle) return;
    auto [sender, receiver] = runtime::oneshot<StopSignal>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    m_stop_sender.emplace(std::move(sender));
    m_handle = running;
    runtime::spawn(run_job(std::move(job), std::move(running), std::move(receiver)));
}

void BackgroundTask::stop() {
    if (m_stop_sender) {
        auto sender = std::move(*m_stop_sender);
        m_stop_sender.reset();
        sender.send(StopSignal{});
    }
    if (auto running = std::exchange(m_handle, nullptr)) running->store(false);
}

runtime::Task<void> wait_until_stopped(BackgroundTask::RunningFlag running,
                                       runtime::OneShotReceiver<StopSignal> stop) {
    // The receiver is awaited by a watcher of its own, so the wait below only polls the flag.
    runtime::spawn(watch_stop(running, std::move(stop)));
    while (running->load()) co_await runtime::sleep(std::chrono::milliseconds(500));
}

}  // namespace audio
