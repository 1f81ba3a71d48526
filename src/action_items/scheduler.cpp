/*
 * Runs the due-date reminders as one long-lived task. run_scheduler waits 5 s, runs the launch
 * check, then a periodic check every 60 s. Each check reads due items from the database on a
 * blocking thread, counts them with count_due and reports them as an "action-items-due-reminder"
 * event. The periodic check also shows a notification through the manager held in the
 * notifications slot. SharedState belongs to the task and is read and written under its async
 * lock. After its daily part, each periodic check drains snoozed entries.
 */
#include "action_items/scheduler.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "action_items/clock.h"
#include "database/manager.h"
#include "database/repositories/action_item.h"
#include "logging/log.h"
#include "notifications/notification_manager.h"
#include "runtime/runtime.h"

namespace action_items::scheduler {
namespace {

constexpr std::string_view kModule = "action_items::scheduler";
constexpr std::string_view kTag = "[ActionItemsScheduler]";

namespace repo = database::repositories;
using Items = std::vector<database::models::ActionItemModel>;

// The lambda holds references to pool and today. Both live in this frame, which waits for
// spawn_blocking to finish before it returns.
runtime::Task<Result<Items>> read_due(const database::Pool& pool, std::string today) {
    auto read = [&pool, &today] { return repo::ActionItemsRepository::get_due_items(pool, today); };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

// The interface and the tests listen for this event name; the payload carries the two counts in
// this order.
void emit_counts(const ipc::AppHandle& app, DueCounts counts) {
    app.emit_ordered(
        "action-items-due-reminder",
        nlohmann::ordered_json{{"overdue", counts.overdue}, {"due_today", counts.due_today}});
}

// The slot's manager, or null while there is none.
runtime::Task<std::shared_ptr<notifications::NotificationManager>> manager_of(
    const ipc::AppHandle& app) {
    // The shared_ptr is returned as a copy, so the caller keeps the manager after the read lock is
    // released.
    auto slot = app.state<notifications::ManagerSlot>();
    if (!slot) co_return nullptr;
    auto reading = slot->lock.read();
    auto guard = co_await reading;
    co_return slot->manager;
}

// Shows the notification through the slot's manager under the slot's read lock.
runtime::Task<Result<void>> show(const ipc::AppHandle& app,
                                 notifications::Notification notification) {
    // A missing slot or manager counts as success, so callers log nothing. The read lock is held
    // across show_notification, so a writer to the slot waits until the call ends.
    auto slot = app.state<notifications::ManagerSlot>();
    if (!slot) co_return Result<void>{};
    auto reading = slot->lock.read();
    auto guard = co_await reading;
    if (!slot->manager) co_return Result<void>{};
    co_return co_await slot->manager->show_notification(std::move(notification));
}

std::optional<database::Pool> pool_of(const ipc::AppHandle& app) {
    // No AppState means no database yet, and callers skip their check.
    auto state = app.state<database::AppState>();
    if (!state) return std::nullopt;
    return state->db_manager.pool();
}

// Snoozed ids whose instant has passed are collected under the read lock, then erased under the
// write lock, because the lock is not upgraded. They are removed before anything is shown, so a
// failed query or a failed show does not bring them back. An id that is not among today's due
// items is dropped without a notification.
runtime::Task<void> drain_snoozed(const ipc::AppHandle& app, SharedState& shared) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> due;
    {
        auto reading = shared.lock.read();
        auto guard = co_await reading;
        for (const auto& [id, at] : shared.state.snoozed_reminders) {
            if (now >= at) due.push_back(id);
        }
    }
    if (due.empty()) co_return;
    {
        auto writing = shared.lock.write();
        auto guard = co_await writing;
        for (const auto& id : due) shared.state.snoozed_reminders.erase(id);
    }
    auto pool = pool_of(app);
    if (!pool) co_return;
    for (const auto& id : due) {
        // The due items are queried once per id, and the show result is discarded.
        auto items = co_await read_due(*pool, today_str(app));
        if (!items) continue;
        for (const auto& item : *items) {
            if (item.id != id) continue;
            auto body = fmt::format("Reminder: \"{}\" is due", item.text);
            (void)co_await show(app, notifications::Notification::action_item_reminder(body));
            break;
        }
    }
}

}  // namespace

int reminder_hour(std::string_view reminder_time) {
    // The match is exact, so "Afternoon" or an empty value gives 9.
    if (reminder_time == "at_due") return 23;
    if (reminder_time == "afternoon") return 14;
    return 9;
}

DueCounts count_due(const Items& items, std::string_view today) {
    DueCounts counts;
    for (const auto& item : items) {
        // Dates compare as strings, so "2026-03-04" < "2026-03-05" counts as overdue. Any other
        // item, including one with no due date, counts as due today; the list is expected to come
        // from get_due_items.
        if (item.due_date && std::string_view(*item.due_date) < today) {
            ++counts.overdue;
        } else {
            ++counts.due_today;
        }
    }
    return counts;
}

// Plural "s" is added only in the single-kind bodies. With counts {0, 0}, the code falls through
// to "You have 0 action items due today".
std::string reminder_body(DueCounts counts) {
    if (counts.overdue > 0 && counts.due_today > 0) {
        return fmt::format("You have {} overdue and {} due today", counts.overdue,
                           counts.due_today);
    }
    if (counts.overdue > 0) {
        return fmt::format("You have {} overdue action item{}", counts.overdue,
                           counts.overdue == 1 ? "" : "s");
    }
    return fmt::format("You have {} action item{} due today", counts.due_today,
                       counts.due_today == 1 ? "" : "s");
}

std::string today_str(const ipc::AppHandle& app) {
    return clock_of(app)->today();
}

void spawn_scheduler(ipc::AppHandle app) {
    // The task runs detached; nothing keeps a handle to stop it.
    runtime::spawn(run_scheduler(std::move(app)));
}

runtime::Task<void> run_scheduler(ipc::AppHandle app, std::optional<int> periodic_checks) {
    auto clock = clock_of(app);
    co_await clock->sleep(std::chrono::seconds(5));
    logging::info(kModule, "{} Starting...", kTag);
    // The state is local to this run, so a restarted task starts with no last reminder date and
    // reminds again on the same day.
    SharedState shared;
    co_await run_launch_check(app);
    // Without a limit the loop never ends; with a limit of n it performs n periodic checks after
    // the launch check.
    for (int done = 0; !periodic_checks || done < *periodic_checks; ++done) {
        co_await clock->sleep(std::chrono::seconds(60));
        co_await run_periodic_check(app, shared);
    }
}

// Only reports the counts as an event; it does not show a notification. No pool, a failed query or
// an empty list returns without an event.
runtime::Task<void> run_launch_check(ipc::AppHandle app) {
    const auto today = today_str(app);
    auto pool = pool_of(app);
    if (!pool) {
        logging::warn(kModule, "{} AppState not available yet for launch check", kTag);
        co_return;
    }
    auto items = co_await read_due(*pool, today);
    if (!items) {
        logging::error(kModule, "{} Failed to query due items: {}", kTag, items.error());
        co_return;
    }
    if (items->empty()) {
        logging::info(kModule, "{} No due/overdue items on launch", kTag);
        co_return;
    }
    const auto counts = count_due(*items, today);
    logging::info(kModule, "{} Launch check: {} overdue, {} due today", kTag, counts.overdue,
                  counts.due_today);
    emit_counts(app, counts);
}

runtime::Task<void> run_periodic_check(ipc::AppHandle app, SharedState& shared) {
    auto clock = clock_of(app);
    // The date and the hour come from one reading of the clock, so they cannot fall on different
    // sides of midnight.
    const auto now = clock->now_utc();
    const auto today = Clock::local_date(now);
    const int hour = Clock::local_hour(now);
    auto manager = co_await manager_of(app);
    // With no manager, or with the setting off, the check returns before touching the state and
    // before draining snoozed entries.
    if (!manager) co_return;
    const auto settings = co_await manager->get_settings();
    if (!settings.action_items_due_notifications) co_return;
    const int due_hour = reminder_hour(settings.action_items_reminder_time);
    bool due = false;
    {
        auto reading = shared.lock.read();
        auto guard = co_await reading;
        // With afternoon set, 13:59 gives hour 13 < 14 and no reminder, while 14:00 is due; it is
        // due only once per local date.
        due = hour >= due_hour && shared.state.last_daily_reminder != today;
    }
    if (due) {
        {
            auto writing = shared.lock.write();
            auto guard = co_await writing;
            // The date is stored before the query, so a missing pool, a failed query or an empty
            // list still counts the day as reminded.
            shared.state.last_daily_reminder = today;
        }
        auto pool = pool_of(app);
        if (!pool) co_return;
        auto items = co_await read_due(*pool, today);
        if (!items) {
            logging::error(kModule, "{} Failed to query due items: {}", kTag, items.error());
            co_return;
        }
        if (items->empty()) co_return;
        const auto counts = count_due(*items, today);
        auto notification = notifications::Notification::action_item_reminder(reminder_body(counts))
                                .with_action_url("/action-items?filter=overdue");
        // A failed show is only logged; the counts event below is emitted all the same.
        if (auto shown = co_await show(app, std::move(notification)); !shown) {
            logging::error(kModule, "{} Failed to show notification: {}", kTag, shown.error());
        }
        emit_counts(app, counts);
        logging::info(kModule, "{} Daily reminder fired: {} overdue, {} due today", kTag,
                      counts.overdue, counts.due_today);
    }
    // Runs on every check that gets this far, whether or not the daily reminder fired.
    co_await drain_snoozed(app, shared);
}

// Gated by the reminder hour but not by last_daily_reminder, so it can show on a day whose daily
// reminder already fired. The notification carries no action URL.
runtime::Task<void> fire_immediate_reminder(ipc::AppHandle app, std::string text) {
    auto manager = co_await manager_of(app);
    if (!manager) co_return;
    const auto settings = co_await manager->get_settings();
    if (!settings.action_items_due_notifications) co_return;
    if (clock_of(app)->hour() < reminder_hour(settings.action_items_reminder_time)) co_return;
    auto body = fmt::format("Reminder: \"{}\" is due today", text);
    auto shown = co_await show(app, notifications::Notification::action_item_reminder(body));
    if (!shown) {
        logging::error(kModule, "{} Failed to show immediate reminder: {}", kTag, shown.error());
        co_return;
    }
    logging::info(kModule, "{} Fired immediate reminder for due-today item", kTag);
}

}  // namespace action_items::scheduler
