#pragma once

#include <memory>

#include "database/forward.h"
#include "ipc/app_handle.h"
#include "notifications/notification_manager.h"
#include "result.h"
#include "runtime/task.h"

// Bringing the notification manager into being, and keeping the history from growing
// without end. What the application's start-up calls, in order:
//   1. register_manager_slot(states)     while building the application, before commands run;
//   2. start_manager(app)                 from the set-up step, without waiting;
//   3. start_history_purge(pool)          once the database is open (the application is ready).
// Thread-safety: any thread.
namespace notifications {

// Registers the empty ManagerSlot; false when one is registered already.
bool register_manager_slot(ipc::StateRegistry& states);

// Builds a manager and runs its first initialisation. Errors: the consent manager's, or
// initialize()'s.
[[nodiscard]] runtime::Task<Result<std::shared_ptr<NotificationManager>>>
initialize_notification_manager(ipc::AppHandle app);

// The start-up task: builds the manager, grants consent on the first launch only (a user
// who switched it off keeps it off), records the permission and places the manager in the
// slot. Failures are logged.
[[nodiscard]] runtime::Task<void> run_manager_startup(ipc::AppHandle app);
// Spawns run_manager_startup on the runtime. Requires: register_manager_slot ran.
void start_manager(ipc::AppHandle app);

// Fills an empty slot. Errors: "Failed to initialize notification manager: <cause>".
[[nodiscard]] runtime::Task<Result<void>> initialize_manager_manually(
    ipc::AppHandle app, std::shared_ptr<ManagerSlot> slot);

// Deletes history rows older than 30 days, once; the outcome is logged.
[[nodiscard]] runtime::Task<void> purge_old_notifications(database::Pool pool);
void start_history_purge(database::Pool pool);

// For the stop-recording command, after the recording was saved: the manager's
// recording-stopped notification, or, while the slot is empty, a direct notification read
// from the settings file, held to the same consent, permission and Do-Not-Disturb rules.
// Errors: "Failed to show notification: <cause>", or the consent manager's.
[[nodiscard]] runtime::Task<Result<void>> show_recording_stopped_notification(ipc::AppHandle app);

}  // namespace notifications
