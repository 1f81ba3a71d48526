#pragma once

#include <functional>
#include <string>

#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"
#include "tray/tray_menu.h"

// The tray icon "main-tray": created once at set-up, its menu rebuilt whole after every
// recording or dictation change, its clicks turned into window scripts, events and recording
// actions. Thread-safety: update_tray_menu from any thread or task; the menu handler and
// create_tray on the main thread.
namespace tray {

inline constexpr const char* kTrayId = "main-tray";

// Builds the Stopped menu and the icon, then asks for a refresh. Errors: the shell's.
[[nodiscard]] Result<void> create_tray(const ipc::AppHandle& app);
// Refreshes the menu from the recording state 100 ms from now; returns at once.
void update_tray_menu(const ipc::AppHandle& app);
runtime::Task<void> update_tray_menu_async(ipc::AppHandle app);
// Shows an intermediate state at once.
void set_tray_state(const ipc::AppHandle& app, RecordingState state);
void focus_main_window(const ipc::AppHandle& app);
// Acts on a click of the item `id`; unknown ids are ignored.
void on_menu_event(const ipc::AppHandle& app, const std::string& id);

// Where the dictation block's facts come from; dictation installs its reader. Until then
// dictation reads as switched off.
void set_dictation_source(std::function<DictationStatus()> source);

}  // namespace tray
