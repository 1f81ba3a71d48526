/*
 * Tests the due-date reminders, both as pure functions and through the running task. ReminderBench
 * adds a real notification manager to the bench and pins the zone to Berlin. It drives the
 * scheduler's clock by hand and records the "action-items-due-reminder" events. Stored
 * notifications are read back as one string per row. step() must be called once for each sleep of
 * the task: first the 5 s before the launch check, then 60 s for each periodic check.
 */
#include "action_items/scheduler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "action_items/test_support.h"
#include "notifications/monitor_log.h"
#include "notifications/notification_repository.h"
#include "notifications/startup.h"
#include "notifications/test_harness.h"

namespace action_items::scheduler {
namespace {

using nlohmann::json;
using testing::Bench;
using testing::utc;

// The bench with a real notification manager (consent and permission held) on temporary
// folders, delivering to a fake desktop, or to the session's notification server.
struct ReminderBench : Bench {
    // Berlin is one hour ahead of UTC in early March and two hours ahead from its spring-forward
    // day, and the start times in the cases depend on this.
    testing::ScopedZone zone{"Europe/Berlin"};
    // Points the configuration folder into the bench's temporary folder, so the manager's settings
    // and consent are written there.
    testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
    std::shared_ptr<notifications::testing::FakeDesktop> desktop =
        std::make_shared<notifications::testing::FakeDesktop>();

    // Consent and permission are granted before the settings are changed, and the manager is put
    // in the slot last. The scheduler finds it only through the slot, just as it does in the
    // application.
    explicit ReminderBench(const std::string& reminder_time = "morning", bool enabled = true,
                           bool real_desktop = false) {
        if (real_desktop) {
            // With real_desktop, delivery goes through libnotify to the session's notification
            // server instead of the fake.
            harness.states.manage<platform::DesktopNotifications>(
                platform::libnotify_notifications());
        } else {
            harness.states.manage<platform::DesktopNotifications>(desktop);
        }
        notifications::register_manager_slot(harness.states);
        auto manager =
            runtime::block_on(notifications::NotificationManager::create(harness.app)).value();
        EXPECT_TRUE(runtime::block_on(manager->set_consent(true)));
        EXPECT_TRUE(runtime::block_on(manager->request_permission()));
        auto settings = runtime::block_on(manager->get_settings());
        settings.action_items_reminder_time = reminder_time;
        settings.action_items_due_notifications = enabled;
        EXPECT_TRUE(runtime::block_on(manager->update_settings(settings)));
        auto slot = harness.app.state<notifications::ManagerSlot>();
        slot->manager = manager;
        // Only events of this name are recorded, and reminders() filters on the same name.
        harness.record("action-items-due-reminder");
    }
    std::vector<json> reminders() {
        std::vector<json> out;
        for (const auto& [name, payload] : harness.recorded()) {
            if (name == "action-items-due-reminder") out.push_back(payload);
        }
        return out;
    }
    // Stored notifications as "title|body|category|action_url", oldest first.
    std::vector<std::string> notes() {
        // At most the first 50 rows are read; the loop reverses them to list the oldest first.
        auto rows = notifications::NotificationRepository::get_all(pool(), 50, 0).value();
        std::vector<std::string> out;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            out.push_back(it->title + "|" + it->body + "|" + it->category + "|" +
                          it->action_url.value_or("NULL"));
        }
        return out;
    }
    // Starts the reminder task for this many periodic checks.
    void start(int checks) {
        // The coroutine lambda has no captures and takes its values as parameters, which are
        // copied into the coroutine frame. Captures would live in the lambda object, which is gone
        // once the statement ends.
        runtime::spawn([](ipc::AppHandle app, int n,
                          std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
            co_await run_scheduler(app, n);
            *done = true;
        }(harness.app, checks, finished));
    }
    // Moves the clock on once the task sleeps, and waits until its step is over (it sleeps
    // again or has ended).
    void step(std::chrono::seconds by) {
        // Waits until the task is asleep, so the advance wakes it instead of passing before its
        // sleep starts.
        ASSERT_TRUE(testing_support::eventually([&] { return clock->sleepers() == 1; }));
        const int woken = clock->wakes();
        clock->advance(by);
        // The step is over once the task has woken and is either asleep again or finished;
        // finished covers the last check, after which it does not sleep.
        ASSERT_TRUE(testing_support::eventually(
            [&] { return clock->wakes() > woken && (clock->sleepers() == 1 || *finished); }));
    }
    // Shared with the spawned task, so the flag outlives the bench if the task ends late.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

TEST(DueReminders, CountsAndBodies) {
    std::vector<database::models::ActionItemModel> items(6);
    for (auto& item : items) item.due_date = "2026-03-05";
    items[0].due_date = "2026-03-04";
    items[1].due_date = "2026";  // a proper prefix sorts first
    // Items 0 and 1 sort before today and count as overdue; the other four count as due today,
    // giving {2, 4}.
    EXPECT_EQ(count_due(items, "2026-03-05"), (DueCounts{2, 4}));
    const std::pair<DueCounts, const char*> bodies[] = {
        {{2, 1}, "You have 2 overdue and 1 due today"},
        {{1, 0}, "You have 1 overdue action item"},
        {{3, 0}, "You have 3 overdue action items"},
        {{0, 1}, "You have 1 action item due today"},
        {{0, 3}, "You have 3 action items due today"},
    };
    for (const auto& [counts, body] : bodies) EXPECT_EQ(reminder_body(counts), body);
    // The values are matched case-sensitively, so "Afternoon" falls back to 9, like the empty
    // value.
    for (const auto& [text, hour] : std::vector<std::pair<std::string, int>>{
             {"morning", 9}, {"", 9}, {"Afternoon", 9}, {"afternoon", 14}, {"at_due", 23}}) {
        EXPECT_EQ(reminder_hour(text), hour) << text;
    }
}

TEST(DueReminders, LocalHourIsTheWallClockOnADaylightSavingDay) {
    testing::ScopedZone zone{"Europe/Berlin"};
    // 09:30 on the spring-forward day: only 8.5 hours after local midnight.
    const auto at = utc("2026-03-29 07:30:00");
    EXPECT_EQ(Clock::local_hour(at), 9);
    EXPECT_EQ(Clock::local_date(at), "2026-03-29");
    // 23:30 UTC on the 28th is 00:30 in Berlin, already the 29th, while Berlin is still one hour
    // ahead.
    EXPECT_EQ(Clock::local_date(utc("2026-03-28 23:30:00")), "2026-03-29");
}

// One task from launch: the launch event at 5 s, then a check every 60 s; `fires` is the check
// (1-based) whose daily reminder shows, 0 for none.
TEST(DueReminders, DailyReminderFiresOnceAtTheChosenHour) {
    const struct {
        const char* name;
        std::string reminder_time;
        bool enabled;
        std::string start;  // UTC; Berlin is one hour ahead in March
        int fires;
    } cases[] = {
        {"morning, started at 16:00", "morning", true, "2026-03-05 15:00:00", 1},
        {"afternoon at 13:59 then 14:00", "afternoon", true, "2026-03-05 12:57:55", 2},
        {"at_due", "at_due", true, "2026-03-05 21:57:55", 2},
        {"unknown value means 9", "", true, "2026-03-05 07:57:55", 2},
        {"switched off", "morning", false, "2026-03-05 15:00:00", 0},
        {"daylight-saving day at 09:00", "morning", true, "2026-03-29 06:57:55", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReminderBench b(c.reminder_time, c.enabled);
        b.clock->set(utc(c.start));
        const auto yesterday = Clock::local_date(utc(c.start) - std::chrono::hours(24));
        // The expected counts {1, 0} show that the completed row and the row due in 2099 are not
        // counted; only 'late' is.
        b.exec("INSERT INTO action_items (id, text, due_date) VALUES ('late', 'Late', '" +
               yesterday +
               "'), ('later', 'Later', '2099-01-01');"
               "INSERT INTO action_items (id, text, due_date, is_completed) VALUES "
               "('done', 'Done', '" +
               yesterday + "', 1);");
        b.start(3);
        b.step(std::chrono::seconds(5));
        // The launch check reports its event before any periodic check, but it shows no
        // notification.
        ASSERT_EQ(b.reminders().size(), 1u);
        EXPECT_EQ(b.reminders()[0], (json{{"overdue", 1}, {"due_today", 0}}));
        EXPECT_TRUE(b.notes().empty());
        for (int check = 1; check <= 3; ++check) {
            b.step(std::chrono::seconds(60));
            // From the firing check on, there is one stored notification and one more event. Later
            // checks on the same day add neither.
            const size_t expected = c.fires && check >= c.fires ? 1 : 0;
            EXPECT_EQ(b.notes().size(), expected) << "after check " << check;
            EXPECT_EQ(b.reminders().size(), 1 + expected) << "after check " << check;
        }
        ASSERT_TRUE(testing_support::eventually([&] { return b.finished->load(); }));
        if (!c.fires) continue;
        EXPECT_EQ(b.notes(), (std::vector<std::string>{
                                 "Action Items|You have 1 overdue action item|action_items|"
                                 "/action-items?filter=overdue"}));
        EXPECT_EQ(b.desktop->take(),
                  (std::vector<std::string>{"Action Items | You have 1 overdue action item"}));
        // The periodic event carries the same counts as the launch event.
        EXPECT_EQ(b.reminders()[1], b.reminders()[0]);
    }
}

// The daily reminder from the launch task, shown by dunst on a private bus.
TEST(DueRemindersOnDesktop, TheDailyReminderReachesTheNotificationServer) {
    // Without the monitor log, there is no server to observe, so the test is skipped rather than
    // failed.
    if (!notifications::testing::monitor_log()) {
        GTEST_SKIP() << "needs a notification server: run through tests/run-with-dunst.sh";
    }
    ReminderBench b("morning", true, true);
    b.clock->set(utc("2026-03-05 15:00:00"));
    b.exec("INSERT INTO action_items (id, text, due_date) VALUES ('late', 'Late', '2026-03-04');");
    b.start(1);
    b.step(std::chrono::seconds(5));
    b.step(std::chrono::seconds(60));
    ASSERT_TRUE(testing_support::eventually([&] { return b.finished->load(); }));
    EXPECT_EQ(b.notes().size(), 1u);
    EXPECT_TRUE(notifications::testing::monitor_saw(
        "Action Items", "You have 1 overdue action item", std::chrono::seconds(5)))
        << notifications::testing::read_monitor_log();
}

TEST(DueReminders, ARestartRemindsAgainAndANewDayRollsOver) {
    ReminderBench b;
    b.clock->set(utc("2026-03-05 15:00:00"));
    b.exec("INSERT INTO action_items (id, text, due_date) VALUES ('t', 'Today', '2026-03-05');");
    SharedState first;
    // The second check on the same state does not remind again; the restarted state has no date
    // and reminds a second time, giving 2.
    runtime::block_on(run_periodic_check(b.harness.app, first));
    runtime::block_on(run_periodic_check(b.harness.app, first));
    SharedState restarted;
    runtime::block_on(run_periodic_check(b.harness.app, restarted));
    EXPECT_EQ(b.notes().size(), 2u);
    // 08:00 UTC is 09:00 in Berlin on a new date, so the hour has come and the item due on the 5th
    // is now overdue.
    b.clock->set(utc("2026-03-06 08:00:00"));
    runtime::block_on(run_periodic_check(b.harness.app, restarted));
    // Rows of one second have no order of their own: count them.
    auto notes = b.notes();
    ASSERT_EQ(notes.size(), 3u);
    // Exactly one of the three is the overdue body; the other two are the due-today body.
    EXPECT_EQ(std::count(notes.begin(), notes.end(),
                         "Action Items|You have 1 overdue action item|action_items|"
                         "/action-items?filter=overdue"),
              1);
}

TEST(DueReminders, NothingDueStillCountsTheDayAsReminded) {
    ReminderBench b;
    b.clock->set(utc("2026-03-05 15:00:00"));
    SharedState state;
    // Nothing is due, yet the date is stored, so the item inserted afterwards is not reminded
    // about until the next day.
    runtime::block_on(run_periodic_check(b.harness.app, state));
    EXPECT_EQ(state.state.last_daily_reminder, "2026-03-05");
    b.exec("INSERT INTO action_items (id, text, due_date) VALUES ('t', 'Today', '2026-03-05');");
    runtime::block_on(run_periodic_check(b.harness.app, state));
    EXPECT_TRUE(b.notes().empty());
    // With nothing due, neither the notification nor the event is emitted.
    EXPECT_TRUE(b.reminders().empty());
}

// The snooze list has no producer; a seeded entry that is due is shown once, then gone.
TEST(DueReminders, SnoozedEntriesAreDrainedAfterTheCheck) {
    ReminderBench b;
    b.clock->set(utc("2026-03-05 15:00:00"));
    b.exec(
        "INSERT INTO action_items (id, text, due_date) VALUES ('t', 'Pay rent', '2026-03-05'),"
        "('f', 'Later', '2026-03-09');");
    SharedState state;
    // Today's date is set in advance, so the daily part does not fire and only the drain can show
    // something.
    state.state.last_daily_reminder = "2026-03-05";
    const auto now = std::chrono::steady_clock::now();
    state.state.snoozed_reminders = {{"t", now}, {"f", now}, {"w", now + std::chrono::hours(1)}};
    runtime::block_on(run_periodic_check(b.harness.app, state));
    EXPECT_EQ(
        b.notes(),
        (std::vector<std::string>{"Action Items|Reminder: \"Pay rent\" is due|action_items|NULL"}));
    EXPECT_EQ(state.state.snoozed_reminders.size(), 1u);
    // "w" is an hour away, so it stays for a later check.
    EXPECT_TRUE(state.state.snoozed_reminders.count("w"));
}

TEST(DueReminders, SettingTodayRemindsAtOnceOnlyAfterTheHourAndForOpenItems) {
    const struct {
        const char* name;
        std::string at;  // UTC
        std::string due;
        bool completed;
        bool shown;
    } cases[] = {
        {"08:00 is before the hour", "2026-03-05 07:00:00", "2026-03-05", false, false},
        {"10:00", "2026-03-05 09:00:00", "2026-03-05", false, true},
        {"completed item", "2026-03-05 09:00:00", "2026-03-05", true, false},
        {"tomorrow", "2026-03-05 09:00:00", "2026-03-06", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReminderBench b;
        b.clock->set(utc(c.at));
        b.exec(
            std::string(
                "INSERT INTO action_items (id, text, is_completed) VALUES ('i', 'File taxes', ") +
            (c.completed ? "1" : "0") + ");");
        // The command replies with null, and any reminder it triggers is shown on its own task, so
        // the test waits for the row.
        EXPECT_TRUE(
            b.ok("action_items_set_due_date", {{"itemId", "i"}, {"dueDate", c.due}}).is_null());
        if (c.shown) {
            ASSERT_TRUE(testing_support::eventually([&] { return b.notes().size() == 1; }));
            EXPECT_EQ(b.notes()[0],
                      "Action Items|Reminder: \"File taxes\" is due today|action_items|NULL");
        } else {
            // A fixed wait, because no event marks that a reminder was decided against.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(b.notes().empty());
        }
        // Setting a due date shows a notification at most; it does not emit the counts event.
        EXPECT_TRUE(b.reminders().empty());
    }
}

TEST(DueReminders, LaunchCheckWithoutTheDatabaseOrManagerDoesNothing) {
    testing_support::CommandHarness h;
    h.record("action-items-due-reminder");
    // The bare harness has no database state and no manager slot. The launch check stops at the
    // missing pool, and the periodic check stops at the missing manager before it stores a date.
    runtime::block_on(run_launch_check(h.app));
    SharedState state;
    runtime::block_on(run_periodic_check(h.app, state));
    EXPECT_FALSE(state.state.last_daily_reminder);
    EXPECT_TRUE(h.recorded().empty());
}

}  // namespace
}  // namespace action_items::scheduler
