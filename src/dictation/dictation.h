#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The dictation runtime switch: start-up, on and off, a timed pause and its resume, and the
// tray's commands. Thread-safety: any thread or task.
namespace dictation {

// End of the pending pause in seconds since the Unix epoch; 0 when none.
extern std::atomic<std::uint64_t> PAUSED_UNTIL;

// Listens to the tray's commands and, when the stored switch is on, enables the runtime in
// the background; returns at once.
void init(const ipc::AppHandle& app);
runtime::Task<Result<void>> enable_runtime(ipc::AppHandle app);
runtime::Task<void> disable_runtime(ipc::AppHandle app);
runtime::Task<void> pause_for(ipc::AppHandle app, std::chrono::seconds duration);
runtime::Task<Result<void>> resume_from_pause(ipc::AppHandle app);
// One tray command ("toggle", "resume", "pause_1h"), payload quotes already stripped.
runtime::Task<void> handle_tray_command(ipc::AppHandle app, std::string command);
// The seconds of `minutes`, saturating instead of overflowing.
std::chrono::seconds pause_seconds(std::uint64_t minutes);

}  // namespace dictation
