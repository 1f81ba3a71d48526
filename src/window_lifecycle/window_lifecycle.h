#pragma once

#include "ipc/forward.h"
#include "runtime/task.h"

// The main window's life: closing hides it to the tray, the tray and a reopen show it again,
// and quitting asks first while a recording runs. Log lines carry the prefix "[lifecycle]".
// Thread-safety: main thread (the shell's callbacks), except stop_recording_then_exit (a task).
namespace window_lifecycle {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kWillHideEvent = "murnavel://window-will-hide";

// Makes the close button of window "main" emit kWillHideEvent and hide the window; on a
// desktop without a tray host it asks to quit (request_quit) instead of hiding.
void attach_close_to_tray(const ipc::AppHandle& app);
// Un-minimises, shows and focuses window "main".
void show_main_window(const ipc::AppHandle& app);
// Exits with 0 at once when nothing records; else asks with a two-button dialog and returns.
void request_quit(const ipc::AppHandle& app);
// Stops the recording (a failure is logged), then exits with code 0.
runtime::Task<void> stop_recording_then_exit(ipc::AppHandle app);

}  // namespace window_lifecycle
