#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/oneshot.h"
#include "runtime/task.h"

// Holds one job on the async runtime with a one-shot stop signal and a running flag, for the
// activity detectors. Runtime tasks cannot be aborted from outside, so stopping is
// cooperative: stop() fires the signal and clears the flag, and the job ends at its next
// check (wait_until_stopped checks every 500 ms).
// Lifetime: dropping the holder stops the job. Thread-safety: one owner at a time.
namespace audio {

struct StopSignal {};

class BackgroundTask {
public:
    using RunningFlag = std::shared_ptr<std::atomic<bool>>;
    using Job =
        std::function<runtime::Task<void>(RunningFlag, runtime::OneShotReceiver<StopSignal>)>;

    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    ~BackgroundTask() { stop(); }

    // Spawns `job` with a fresh running flag (set) and the stop receiver. Does nothing (the job
    // is dropped) while a job is held.
    void start(Job job);
    // Fires the stop signal and clears the running flag; harmless when nothing runs.
    void stop();
    // Whether a job is held (started and not stopped).
    bool is_held() const { return m_handle != nullptr; }

private:
    std::optional<runtime::OneShotSender<StopSignal>> m_stop_sender;
    RunningFlag m_handle;  // the running flag of the held job; cleared by stop()
};

// Completes when the stop signal fires or `running` reads false, checking every 500 ms.
runtime::Task<void> wait_until_stopped(BackgroundTask::RunningFlag running,
                                       runtime::OneShotReceiver<StopSignal> stop);

}  // namespace audio
