#include "notifications/notifications_commands.h"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "ipc/command_table.h"
#include "notifications/notification_repository.h"
#include "notifications/startup.h"
#include "notifications/test_harness.h"
#include "runtime/runtime.h"

namespace notifications {
namespace {

struct Commands : testing::Harness {
    ipc::CommandTable table;
    Commands() {
        register_commands(table);
        register_manager_slot(states);
    }
    void start() { runtime::block_on(run_manager_startup(app)); }

    // "ok <json>" or "err <json>".
    std::string call(const std::string& command, const std::string& args = "{}") {
        std::promise<ipc::Reply> reply;
        auto future = reply.get_future();
        ipc::Call call;
        call.command = command;
        call.args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(args));
        call.respond = [&reply](ipc::Reply r) { reply.set_value(std::move(r)); };
        if (!table.dispatch(std::move(call), app)) return "unhandled";
        auto r = future.get();
        return (r.ok ? "ok " : "err ") + r.json;
    }
};

constexpr const char* kShow =
    R"({"notification":{"title":"Class starts","body":"Room 4","notification_type":"Test",)"
    R"("priority":"Normal","timeout":"Default","sound":true,"actions":[]}})";

TEST(NotificationCommands, ManagerCommandsBeforeStartUp) {
    Commands c;
    for (const char* command :
         {"get_notification_settings", "set_notification_consent", "set_manual_dnd",
          "is_dnd_active", "get_system_dnd_status", "get_notification_stats", "show_notification",
          "show_test_notification", "request_notification_permission", "clear_notifications"}) {
        SCOPED_TRACE(command);
        std::string args = R"({"consent":true,"enabled":true})";
        if (std::string(command) == "show_notification") args = kShow;
        EXPECT_EQ(c.call(command, args), R"(err "Notification manager not initialized")");
    }
    EXPECT_EQ(c.call("is_notification_system_ready"), "ok false");
    c.start();
    EXPECT_EQ(c.call("is_notification_system_ready"), "ok true");
    EXPECT_EQ(c.call("get_system_dnd_status"), "ok false");
    EXPECT_EQ(c.call("clear_notifications"), "ok null");
}

TEST(NotificationCommands, ShowNotificationFromTheInterface) {
    Commands c;
    c.start();
    EXPECT_EQ(c.call("show_notification", kShow), "ok null");
    EXPECT_EQ(c.desktop->take(), std::vector<std::string>{"Class starts | Room 4"});
    EXPECT_EQ(c.call("notifications_get_unread_count"), "ok 1");
    EXPECT_EQ(c.take_stored_events(), std::vector<std::string>{R"({"unread_count":1})"});

    auto unknown = nlohmann::json::parse(kShow);
    unknown["notification"]["notification_type"] = "AutoPauseWarning";
    EXPECT_EQ(
        c.call("show_notification", unknown.dump()).substr(0, 81),
        R"(err "invalid args `notification` for command `show_notification`: unknown variant)");
    auto outside = nlohmann::json::parse(kShow);
    outside["notification"]["action_url"] = "https://example.com";
    EXPECT_EQ(
        c.call("show_notification", outside.dump()),
        R"(err "Failed to show notification: action_url is not a route inside the interface")");
    c.desktop->failure = "server gone";
    EXPECT_EQ(c.call("show_notification", kShow),
              R"(err "Failed to show notification: Failed to show notification: server gone")");
    EXPECT_EQ(c.call("notifications_get_unread_count"), "ok 2");
}

TEST(NotificationCommands, SettingsRoundTrip) {
    Commands c;
    c.start();
    auto got = c.call("get_notification_settings");
    ASSERT_EQ(got.substr(0, 3), "ok ");
    auto settings = nlohmann::json::parse(got.substr(3));
    EXPECT_EQ(settings.size(), 12u);
    settings.erase("action_items_reminder_time");
    settings["notification_preferences"]["show_recording_stopped"] = true;
    EXPECT_EQ(c.call("set_notification_settings", nlohmann::json{{"settings", settings}}.dump()),
              "ok null");
    auto stats = nlohmann::json::parse(c.call("get_notification_stats").substr(3));
    EXPECT_EQ(stats["recording_notifications_enabled"], true);
    auto stored = nlohmann::json::parse(c.call("get_notification_settings").substr(3));
    EXPECT_EQ(stored["action_items_reminder_time"], "morning");

    settings["notification_preferences"]["meeting_reminder_minutes"] = {15, 1441};
    EXPECT_EQ(
        c.call("set_notification_settings", nlohmann::json{{"settings", settings}}.dump()),
        R"x(err "Failed to update settings: Meeting reminder cannot be more than 24 hours (1440 minutes)")x");
    settings.erase("consent_given");
    EXPECT_EQ(
        c.call("set_notification_settings", nlohmann::json{{"settings", settings}}.dump()),
        R"(err "invalid args `settings` for command `set_notification_settings`: missing field `consent_given`")");

    EXPECT_EQ(c.call("set_manual_dnd", R"({"enabled":true})"), "ok null");
    EXPECT_EQ(c.call("is_dnd_active"), "ok true");
    EXPECT_EQ(c.call("set_notification_consent", R"({"consent":false})"), "ok null");
    EXPECT_EQ(nlohmann::json::parse(c.call("get_notification_stats").substr(3))["consent_given"],
              false);
}

// The settings' number and text fields take what their types hold and nothing else; a refused
// record changes neither the file nor the held settings.
TEST(NotificationCommands, SettingsValuesOutsideTheirTypesAreRefused) {
    Commands c;
    c.start();
    const auto base = nlohmann::json::parse(c.call("get_notification_settings").substr(3));
    const std::string prefix =
        "err \"invalid args `settings` for command `set_notification_settings`: ";
    struct Case {
        const char* name;
        nlohmann::json::json_pointer field;
        nlohmann::json value;
        std::string outcome;  // "ok" or the error's text after the prefix
    } cases[] = {
        {"snooze 120", nlohmann::json::json_pointer("/action_items_snooze_minutes"), 120, "ok"},
        {"snooze negative", nlohmann::json::json_pointer("/action_items_snooze_minutes"), -15,
         "invalid value: integer `-15`, expected u64"},
        {"snooze fraction", nlohmann::json::json_pointer("/action_items_snooze_minutes"), 1.5,
         "invalid type: floating point `1.5`, expected u64"},
        {"snooze as text", nlohmann::json::json_pointer("/action_items_snooze_minutes"), "30",
         "invalid type: string \\\"30\\\", expected u64"},
        {"reminder time any text", nlohmann::json::json_pointer("/action_items_reminder_time"),
         "evening", "ok"},
        {"reminder time a number", nlohmann::json::json_pointer("/action_items_reminder_time"), 9,
         "invalid type: integer `9`, expected a string"},
        {"reminder minutes negative",
         nlohmann::json::json_pointer("/notification_preferences/meeting_reminder_minutes"),
         nlohmann::json::array({15, -5}), "invalid value: integer `-5`, expected u64"},
        {"reminder minutes at the bound",
         nlohmann::json::json_pointer("/notification_preferences/meeting_reminder_minutes"),
         nlohmann::json::array({1440, 0}), "ok"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto settings = base;
        settings[test.field] = test.value;
        const auto before = c.call("get_notification_settings");
        const auto reply =
            c.call("set_notification_settings", nlohmann::json{{"settings", settings}}.dump());
        if (test.outcome == "ok") {
            EXPECT_EQ(reply, "ok null");
            auto stored = nlohmann::json::parse(c.call("get_notification_settings").substr(3));
            EXPECT_EQ(stored[test.field], test.value);
        } else {
            EXPECT_EQ(reply, prefix + test.outcome + "\"");
            EXPECT_EQ(c.call("get_notification_settings"), before);
        }
    }
}

TEST(NotificationCommands, CentreCommands) {
    Commands c;
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(NotificationRepository::insert(
            c.pool(),
            {std::to_string(i), "T", "B", "system", "normal", std::nullopt, std::nullopt}));
    }
    auto count = [&](const std::string& args) {
        return nlohmann::json::parse(c.call("notifications_get_all", args).substr(3)).size();
    };
    EXPECT_EQ(count("{}"), 50u);
    EXPECT_EQ(count(R"({"limit":null,"offset":55})"), 5u);
    EXPECT_EQ(count(R"({"limit":3})"), 3u);
    EXPECT_EQ(
        c.call("notifications_get_all", R"({"limit":-1})"),
        R"(err "invalid args `limit` for command `notifications_get_all`: invalid value: integer `-1`, expected u32")");
    // Every change of the history tells the windows the unread count it leaves.
    const struct {
        const char* command;
        const char* args;
        const char* event;
    } changes[] = {
        {"notifications_mark_read", R"({"id":"7"})", R"({"unread_count":59})"},
        {"notifications_mark_read", R"({"id":"missing"})", R"({"unread_count":59})"},
        {"notifications_delete", R"({"id":"8"})", R"({"unread_count":58})"},
        {"notifications_delete", R"({"id":"7"})", R"({"unread_count":58})"},
        {"notifications_mark_all_read", "{}", R"({"unread_count":0})"},
        {"notifications_delete_all", "{}", R"({"unread_count":0})"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(std::string(change.command) + " " + change.args);
        EXPECT_EQ(c.call(change.command, change.args), "ok null");
        EXPECT_EQ(c.take_stored_events(), std::vector<std::string>{change.event});
    }
    EXPECT_EQ(c.call("notifications_get_unread_count"), "ok 0");
    // A refused call changes nothing and tells nothing.
    EXPECT_EQ(c.call("notifications_mark_read", "{}").rfind("err ", 0), 0u);
    EXPECT_TRUE(c.take_stored_events().empty());
    EXPECT_EQ(count("{}"), 0u);
    EXPECT_EQ(c.call("notifications_seed_test_data"), R"(err "Not available in release builds")");
}

TEST(NotificationCommands, AutoConsentTestFillsTheSlot) {
    Commands c;
    NotificationSettings off;
    std::filesystem::create_directories(c.settings_path().parent_path());
    std::ofstream(c.settings_path()) << settings_file_text(off);
    EXPECT_EQ(c.call("test_notification_with_auto_consent"), "ok null");
    EXPECT_EQ(c.desktop->take().size(), 1u);
    EXPECT_EQ(c.call("is_notification_system_ready"), "ok true");
    EXPECT_EQ(nlohmann::json::parse(c.call("get_notification_stats").substr(3))["consent_given"],
              true);
    EXPECT_EQ(c.call("notifications_get_unread_count"), "ok 0");
}

}  // namespace
}  // namespace notifications
