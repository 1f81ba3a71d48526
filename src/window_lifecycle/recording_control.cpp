#include "window_lifecycle/recording_control.h"

#include <mutex>

namespace window_lifecycle {
namespace {

class FlagRecordingControl final : public RecordingControl {
public:
    RecordingStateInfo state() const override {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    runtime::Task<Result<void>> stop(RecordingArgs) override {
        set({});
        co_return Result<void>{};
    }
    runtime::Task<Result<void>> pause() override { co_return error("No recording manager found"); }
    runtime::Task<Result<void>> resume() override { co_return error("No recording manager found"); }

    void set(RecordingStateInfo state) {
        std::lock_guard lock(m_mutex);
        m_state = std::move(state);
    }

private:
    mutable std::mutex m_mutex;
    RecordingStateInfo m_state;  // guarded by m_mutex
};

std::mutex g_mutex;
std::shared_ptr<FlagRecordingControl> g_flags = std::make_shared<FlagRecordingControl>();
std::shared_ptr<RecordingControl> g_control = g_flags;  // guarded by g_mutex

}  // namespace

std::shared_ptr<RecordingControl> recording_control() {
    std::lock_guard lock(g_mutex);
    return g_control;
}

void install_recording_control(std::shared_ptr<RecordingControl> control) {
    std::lock_guard lock(g_mutex);
    g_control = std::move(control);
}

void set_recording_flags(bool is_recording, bool is_paused, std::optional<std::string> meeting_id) {
    g_flags->set({is_recording, is_paused, std::move(meeting_id)});
}

}  // namespace window_lifecycle
