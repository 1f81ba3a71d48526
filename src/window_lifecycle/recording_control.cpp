#include "window_lifecycle/recording_control.h"

#include <mutex>

namespace window_lifecycle {
namespace {

// Before the set-up installs recording control nothing can have started a recording.
class IdleRecordingControl final : public RecordingControl {
public:
    RecordingStateInfo state() const override { return {}; }
    runtime::Task<Result<void>> stop(RecordingArgs) override { co_return Result<void>{}; }
    runtime::Task<Result<void>> pause() override { co_return error("No recording manager found"); }
    runtime::Task<Result<void>> resume() override { co_return error("No recording manager found"); }
};

std::mutex g_mutex;
std::shared_ptr<RecordingControl> g_control =
    std::make_shared<IdleRecordingControl>();  // guarded by g_mutex

}  // namespace

std::shared_ptr<RecordingControl> recording_control() {
    std::lock_guard lock(g_mutex);
    return g_control;
}

void install_recording_control(std::shared_ptr<RecordingControl> control) {
    std::lock_guard lock(g_mutex);
    g_control = std::move(control);
}

}  // namespace window_lifecycle
