#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/models/action_item.h"
#include "ipc/app_handle.h"
#include "runtime/sync.h"
#include "runtime/task.h"

// Due-date reminders: a launch check that tells the interface how many items are overdue and
// due today, a daily notification at or after the user's hour, and an immediate notification
// for an item just set to be due today. One background task, started once at set-up.
// Thread-safety: any task; the state is the task's own.
namespace action_items::scheduler {

struct SchedulerState {
    std::optional<std::string> last_daily_reminder;  // local date of the last daily reminder
    // Item reminders due again at the instant; nothing adds entries yet (desktop notification
    // servers report no reliable dismissal), the periodic check drains them.
    std::map<std::string, std::chrono::steady_clock::time_point> snoozed_reminders;
};

struct SharedState {
    runtime::AsyncRwLock lock{"action items scheduler"};
    SchedulerState state;  // guarded by lock
};

struct DueCounts {
    std::int64_t overdue = 0;
    std::int64_t due_today = 0;
    bool operator==(const DueCounts&) const = default;
};

// "at_due" 23, "afternoon" 14, anything else 9.
int reminder_hour(std::string_view reminder_time);
// Overdue: due date sorting before `today`; the rest are due today.
DueCounts count_due(const std::vector<database::models::ActionItemModel>& items,
                    std::string_view today);
// The daily reminder's body. Requires: some count above 0.
std::string reminder_body(DueCounts counts);

// The application's local date, from its clock.
std::string today_str(const ipc::AppHandle& app);

// Starts run_scheduler on the runtime.
void spawn_scheduler(ipc::AppHandle app);
// Waits 5 s, runs the launch check, then a periodic check every 60 s: for ever, or (tests)
// for the given number of checks.
runtime::Task<void> run_scheduler(ipc::AppHandle app,
                                  std::optional<int> periodic_checks = std::nullopt);
runtime::Task<void> run_launch_check(ipc::AppHandle app);
runtime::Task<void> run_periodic_check(ipc::AppHandle app, SharedState& state);
// The notification for an item whose due date was just set to today, when reminders are on
// and the reminder hour has come.
runtime::Task<void> fire_immediate_reminder(ipc::AppHandle app, std::string text);

}  // namespace action_items::scheduler
