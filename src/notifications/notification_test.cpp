#include "notifications/notification.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/parse_strict.h"

namespace notifications {
namespace {

constexpr const char* kMinimal =
    R"({"title":"T","body":"B","notification_type":"Test","priority":"Normal",)"
    R"("timeout":"Default","sound":true,"actions":[]})";

// The minimal object with `key` replaced by `value` (or removed when value is null).
std::string with(const char* key, const char* value) {
    auto object = nlohmann::json::parse(kMinimal);
    if (value) {
        object[key] = nlohmann::json::parse(value);
    } else {
        object.erase(key);
    }
    return object.dump();
}

// "ok <kind>/<priority>/<timeout>" or "err <text>".
std::string read(const std::string& text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return "err " + parsed.error();
    auto decoded = json::decode<Notification>(*parsed);
    if (!decoded) return "err " + decoded.error();
    const auto& n = *decoded;
    return "ok " + std::to_string(static_cast<int>(n.notification_type.kind)) + "/" +
           std::string(priority_text(n.priority)) + "/" +
           std::to_string(static_cast<int>(n.timeout.kind)) + ":" +
           std::to_string(n.timeout.seconds);
}

TEST(Notification, ReadingTable) {
    struct Case {
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {kMinimal, "ok 6/normal/2:0"},
        {with("actions", nullptr), "err missing field `actions`"},
        {with("sound", nullptr), "err missing field `sound`"},
        {with("timeout", nullptr), "err missing field `timeout`"},
        {with("title", nullptr), "err missing field `title`"},
        {with("sound", R"("yes")"), R"(err invalid type: string "yes", expected a boolean)"},
        // Kinds: bare names for unit kinds, one-key objects for kinds with data.
        {with("notification_type", R"("MeetingReminder")"),
         "err invalid type: unit variant, expected newtype variant"},
        {with("notification_type", R"({"MeetingReminder":0})"), "ok 3/normal/2:0"},
        {with("notification_type", R"({"MeetingReminder":-1})"),
         "err invalid value: integer `-1`, expected u64"},
        {with("notification_type", R"({"SystemError":"disk full"})"), "ok 4/normal/2:0"},
        {with("notification_type", R"("SystemError")"),
         "err invalid type: unit variant, expected newtype variant"},
        {with("notification_type", R"({"Test":null})"), "ok 6/normal/2:0"},
        {with("notification_type", R"({"Test":null,"NotesReady":null})"),
         "err invalid value: map, expected map with a single key"},
        {with("notification_type", R"("AutoPauseWarning")"),
         "err unknown variant `AutoPauseWarning`, expected one of `RecordingStopped`, "
         "`TranscriptionComplete`, `NotesReady`, `MeetingReminder`, `SystemError`, "
         "`ActionItemReminder`, `Test`"},
        // Priorities are case-sensitive.
        {with("priority", R"("high")"),
         "err unknown variant `high`, expected one of `Low`, `Normal`, `High`, `Critical`"},
        {with("priority", R"("High")"), "ok 6/high/2:0"},
        {with("priority", R"({"Critical":null})"), "ok 6/critical/2:0"},
        {with("timeout", R"({"Seconds":10})"), "ok 6/normal/1:10"},
        {with("timeout", R"({"Seconds":1.5})"),
         "err invalid type: floating point `1.5`, expected u64"},
        {with("timeout", R"("Never")"), "ok 6/normal/0:0"},
        // Unknown keys are ignored; a key given twice is refused.
        {with("category", R"("system")"), "ok 6/normal/2:0"},
        {R"({"title":"T","title":"U"})", "err duplicate field `title`"},
        // Actions are records too, as objects or arrays of three.
        {with("actions", R"([{"id":"a","title":"Open","action_type":"Button"}])"),
         "ok 6/normal/2:0"},
        {with("actions", R"([["a","Reply","Reply"]])"), "ok 6/normal/2:0"},
        {with("actions", R"([{"id":"a","title":"Open"}])"), "err missing field `action_type`"},
        {with("actions", R"({})"), "err invalid type: map, expected a sequence"},
        // The array form: exactly ten values in field order.
        {R"([null,"T","B","Test","Normal","Default",null,true,[],null])", "ok 6/normal/2:0"},
        {R"([null,"T","B","Test","Normal","Default",null,true,[]])",
         "err invalid length 9, expected struct Notification with 10 elements"},
        {R"([null,"T","B","Test","Normal","Default",null,true,[],null,1])",
         "err invalid length 11, expected fewer elements in array"},
        {R"("Test")", R"(err invalid type: string "Test", expected struct Notification)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(read(c.json), c.expected);
    }
}

TEST(Notification, OptionalFieldsAbsentOrNullAreEmpty) {
    auto n = json::decode<Notification>(nlohmann::json::parse(kMinimal)).value();
    EXPECT_FALSE(n.id);
    EXPECT_FALSE(n.icon);
    EXPECT_FALSE(n.action_url);
    auto full = nlohmann::json::parse(kMinimal);
    full["id"] = "caller";
    full["icon"] = nullptr;
    full["action_url"] = "/action-items?filter=overdue";
    n = json::decode<Notification>(full).value();
    EXPECT_EQ(n.id, "caller");
    EXPECT_FALSE(n.icon);
    EXPECT_EQ(n.action_url, "/action-items?filter=overdue");
}

TEST(Notification, ConstructorsAndCategories) {
    EXPECT_EQ(Notification::notes_ready(std::nullopt).body,
              "AI-generated notes are now available.");
    EXPECT_EQ(Notification::notes_ready("Standup").body,
              "AI-generated notes are now available for: Standup");
    auto reminder = Notification::action_item_reminder("2 overdue")
                        .with_action_url("/first")
                        .with_action_url("/action-items?filter=overdue");
    EXPECT_EQ(reminder.title, "Action Items");
    EXPECT_EQ(reminder.priority, NotificationPriority::High);
    EXPECT_EQ(reminder.timeout.seconds, 10u);
    EXPECT_EQ(reminder.action_url, "/action-items?filter=overdue");

    const std::pair<NotificationKind, const char*> categories[] = {
        {NotificationKind::RecordingStopped, "recording"},
        {NotificationKind::TranscriptionComplete, "system"},
        {NotificationKind::NotesReady, "system"},
        {NotificationKind::MeetingReminder, "system"},
        {NotificationKind::SystemError, "system"},
        {NotificationKind::ActionItemReminder, "action_items"},
        {NotificationKind::Test, "system"},
    };
    for (auto [kind, category] : categories) {
        EXPECT_EQ(NotificationType::of(kind).category(), category);
    }
}

TEST(Notification, OnlyInterfaceRoutesAreActionUrls) {
    const std::pair<const char*, bool> cases[] = {
        {"/action-items?filter=overdue", true},
        {"/notifications", true},
        {"/", true},
        {"", false},
        {"action-items", false},
        {"https://example.com/", false},
        {"javascript:alert(1)", false},
        {"//example.com/path", false},
        {"/\\example.com", false},
        {"/path\nwith-newline", false},
    };
    for (auto [url, ok] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(is_interface_route(url), ok);
    }
}

}  // namespace
}  // namespace notifications
