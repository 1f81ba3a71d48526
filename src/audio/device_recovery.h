#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/device_monitor.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/task.h"

// Keeps a running recording's capture alive: follows the device monitor's events (a lost
// device, its return, a new default output) and watches the microphone for stalled callbacks
// and digital silence, telling the interface through "recording-warning".
namespace audio {

class RecordingState;

// The watchdog's clock; tests shrink it.
struct RecoveryTiming {
    std::chrono::milliseconds period{15000};   // between watchdog checks
    std::chrono::milliseconds stall{30000};    // no microphone buffer for longer: restart
    std::chrono::milliseconds silence{45000};  // only silence for longer: warn
    std::chrono::milliseconds poll{100};       // how often pending events are looked at
};

// What the recovery task asks of the running recording's manager.
struct DeviceRecoveryOp {
    enum class Kind : std::uint8_t { Disconnect, Reconnect, DefaultOutput };
    std::string meeting_id;
    Kind kind = Kind::Disconnect;
    std::string device_name;  // the new output's name for DefaultOutput
    DeviceMonitorType device_type = DeviceMonitorType::Microphone;
};

// True: done; false: skipped (a stop in progress, another meeting's manager, no manager) or
// not possible yet. Errors: the manager's.
using DeviceRecoveryRunner = std::function<runtime::Task<Result<bool>>(DeviceRecoveryOp)>;

// Runs the op under RECORDING_MANAGER, held until the answer (stream restarts included).
runtime::Task<Result<bool>> run_device_recovery_op(DeviceRecoveryOp op);

// "Microphone" or "System audio".
std::string_view device_label(DeviceMonitorType type);

// The recovery task of one recording: runs until the event channel ends or the state stops
// recording or turns fatal. `run` replaces run_device_recovery_op (tests).
void spawn_device_recovery_task(ipc::AppHandle app, std::string meeting_id,
                                std::shared_ptr<RecordingState> state,
                                runtime::Receiver<DeviceEvent> events, RecoveryTiming timing = {},
                                DeviceRecoveryRunner run = {});
// The same task, awaited (tests).
runtime::Task<void> run_device_recovery_task(ipc::AppHandle app, std::string meeting_id,
                                             std::shared_ptr<RecordingState> state,
                                             runtime::Receiver<DeviceEvent> events,
                                             RecoveryTiming timing, DeviceRecoveryRunner run);

namespace device_recovery_commands {
// reset_vad_state, handle_default_output_changed, attempt_device_reconnect,
// get_reconnection_status, poll_audio_device_events.
void register_commands(ipc::CommandTable& table);
}  // namespace device_recovery_commands

}  // namespace audio
