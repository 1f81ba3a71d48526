#pragma once

#include <memory>
#include <optional>
#include <string>

#include "result.h"
#include "runtime/task.h"

// What the shell (quit confirmation, tray) needs of recording control; the recording subsystem
// installs its own at set-up. Until then an idle one answers: nothing records, a stop has
// nothing to do, and pause/resume fail with "No recording manager found".
// Thread-safety: any thread.
namespace window_lifecycle {

struct RecordingStateInfo {
    bool is_recording = false;
    bool is_paused = false;
    std::optional<std::string> meeting_id;
};

// The argument record of stop_recording.
struct RecordingArgs {
    std::string save_path;
};

class RecordingControl {
public:
    virtual ~RecordingControl() = default;
    // Never fails; a paused recording reports is_recording and is_paused.
    virtual RecordingStateInfo state() const = 0;
    // With no recording running: nothing to do, success.
    virtual runtime::Task<Result<void>> stop(RecordingArgs args) = 0;
    virtual runtime::Task<Result<void>> pause() = 0;
    virtual runtime::Task<Result<void>> resume() = 0;
};

// The control in force (the idle one until one is installed). The caller shares
// ownership: a control replaced meanwhile lives on until its last user lets it go. Never null.
std::shared_ptr<RecordingControl> recording_control();
// Replaces the control for the rest of the process.
void install_recording_control(std::shared_ptr<RecordingControl> control);

}  // namespace window_lifecycle
