#pragma once

#include <mutex>

#include "window_lifecycle/recording_control.h"

// Tests only: a recording control that answers a set state. A stop clears the state and is
// counted; pause and resume answer set results and, on success, change the pause flag.
// Thread-safety: any thread.
namespace window_lifecycle::testing {

class FakeRecordingControl final : public RecordingControl {
public:
    explicit FakeRecordingControl(RecordingStateInfo state = {}) : m_state(std::move(state)) {}

    RecordingStateInfo state() const override {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    runtime::Task<Result<void>> stop(RecordingArgs) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_stops;
            m_state = {};
        }
        co_return Result<void>{};
    }
    runtime::Task<Result<void>> pause() override { co_return set_paused(true, m_pause); }
    runtime::Task<Result<void>> resume() override { co_return set_paused(false, m_resume); }

    void set_state(RecordingStateInfo state) {
        std::lock_guard lock(m_mutex);
        m_state = std::move(state);
    }
    void fail_pause(std::string text) {
        std::lock_guard lock(m_mutex);
        m_pause = error(std::move(text));
    }
    void fail_resume(std::string text) {
        std::lock_guard lock(m_mutex);
        m_resume = error(std::move(text));
    }
    int stops() const {
        std::lock_guard lock(m_mutex);
        return m_stops;
    }

private:
    Result<void> set_paused(bool paused, const Result<void>& outcome) {
        std::lock_guard lock(m_mutex);
        if (outcome) m_state.is_paused = paused;
        return outcome;
    }

    mutable std::mutex m_mutex;
    RecordingStateInfo m_state;  // guarded by m_mutex
    Result<void> m_pause{};      // guarded by m_mutex
    Result<void> m_resume{};     // guarded by m_mutex
    int m_stops = 0;             // guarded by m_mutex
};

}  // namespace window_lifecycle::testing
