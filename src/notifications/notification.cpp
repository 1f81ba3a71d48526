#include "notifications/notification.h"

#include <nlohmann/json.hpp>

#include "json/enum_reader.h"
#include "json/record_reader.h"

namespace notifications {

std::string_view NotificationType::category() const {
    switch (kind) {
        case NotificationKind::RecordingStopped:
            return "recording";
        case NotificationKind::ActionItemReminder:
            return "action_items";
        default:
            return "system";
    }
}

std::string_view priority_text(NotificationPriority priority) {
    switch (priority) {
        case NotificationPriority::Low:
            return "low";
        case NotificationPriority::Normal:
            return "normal";
        case NotificationPriority::High:
            return "high";
        case NotificationPriority::Critical:
            return "critical";
    }
    return "normal";
}

Notification Notification::make(std::string title, std::string body, NotificationType type) {
    Notification notification;
    notification.title = std::move(title);
    notification.body = std::move(body);
    notification.notification_type = std::move(type);
    return notification;
}

Notification Notification::action_item_reminder(std::string body) {
    auto notification = make("Action Items", std::move(body),
                             NotificationType::of(NotificationKind::ActionItemReminder));
    notification.priority = NotificationPriority::High;
    notification.timeout = NotificationTimeout::after_seconds(10);
    return notification;
}

Notification Notification::notes_ready(const std::optional<std::string>& meeting_title) {
    auto body = meeting_title ? "AI-generated notes are now available for: " + *meeting_title
                              : std::string("AI-generated notes are now available.");
    auto notification =
        make("Notes ready!", std::move(body), NotificationType::of(NotificationKind::NotesReady));
    notification.timeout = NotificationTimeout::after_seconds(5);
    return notification;
}

Notification Notification::with_action_url(std::string route) && {
    action_url = std::move(route);
    return std::move(*this);
}

bool is_interface_route(std::string_view url) {
    if (url.empty() || url[0] != '/') return false;
    // "//host" and "/\host" are read by browsers as another origin.
    if (url.size() > 1 && (url[1] == '/' || url[1] == '\\')) return false;
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace notifications

using notifications::NotificationKind;
using notifications::NotificationType;

Result<notifications::NotificationType> json::Decoder<NotificationType>::decode(
    const nlohmann::json& value) {
    auto unit = [](NotificationKind kind) { return NotificationType::of(kind); };
    static const auto reader =
        json::EnumReader<NotificationType>()
            .unit("RecordingStopped", unit(NotificationKind::RecordingStopped))
            .unit("TranscriptionComplete", unit(NotificationKind::TranscriptionComplete))
            .unit("NotesReady", unit(NotificationKind::NotesReady))
            .data<std::uint64_t>("MeetingReminder",
                                 [](std::uint64_t minutes) {
                                     auto type =
                                         NotificationType::of(NotificationKind::MeetingReminder);
                                     type.reminder_minutes = minutes;
                                     return type;
                                 })
            .data<std::string>("SystemError",
                               [](std::string text) {
                                   auto type = NotificationType::of(NotificationKind::SystemError);
                                   type.error_text = std::move(text);
                                   return type;
                               })
            .unit("ActionItemReminder", unit(NotificationKind::ActionItemReminder))
            .unit("Test", unit(NotificationKind::Test));
    return reader.read(value);
}

Result<notifications::NotificationPriority>
json::Decoder<notifications::NotificationPriority>::decode(const nlohmann::json& value) {
    using notifications::NotificationPriority;
    static const auto reader = json::EnumReader<NotificationPriority>()
                                   .unit("Low", NotificationPriority::Low)
                                   .unit("Normal", NotificationPriority::Normal)
                                   .unit("High", NotificationPriority::High)
                                   .unit("Critical", NotificationPriority::Critical);
    return reader.read(value);
}

Result<notifications::NotificationTimeout>
json::Decoder<notifications::NotificationTimeout>::decode(const nlohmann::json& value) {
    using notifications::NotificationTimeout;
    static const auto reader =
        json::EnumReader<NotificationTimeout>()
            .unit("Never", NotificationTimeout{NotificationTimeout::Kind::Never})
            .data<std::uint64_t>(
                "Seconds",
                [](std::uint64_t seconds) { return NotificationTimeout::after_seconds(seconds); })
            .unit("Default", NotificationTimeout{NotificationTimeout::Kind::Default});
    return reader.read(value);
}

Result<notifications::NotificationActionType>
json::Decoder<notifications::NotificationActionType>::decode(const nlohmann::json& value) {
    using notifications::NotificationActionType;
    static const auto reader = json::EnumReader<NotificationActionType>()
                                   .unit("Button", NotificationActionType::Button)
                                   .unit("Reply", NotificationActionType::Reply);
    return reader.read(value);
}

Result<notifications::NotificationAction> json::Decoder<notifications::NotificationAction>::decode(
    const nlohmann::json& value) {
    using notifications::NotificationAction;
    static const auto reader = json::RecordReader<NotificationAction>("NotificationAction")
                                   .field("id", &NotificationAction::id)
                                   .field("title", &NotificationAction::title)
                                   .field("action_type", &NotificationAction::action_type);
    return reader.read(value);
}

Result<notifications::Notification> json::Decoder<notifications::Notification>::decode(
    const nlohmann::json& value) {
    using notifications::Notification;
    static const auto reader = json::RecordReader<Notification>("Notification")
                                   .optional("id", &Notification::id)
                                   .field("title", &Notification::title)
                                   .field("body", &Notification::body)
                                   .field("notification_type", &Notification::notification_type)
                                   .field("priority", &Notification::priority)
                                   .field("timeout", &Notification::timeout)
                                   .optional("icon", &Notification::icon)
                                   .field("sound", &Notification::sound)
                                   .field("actions", &Notification::actions)
                                   .optional("action_url", &Notification::action_url);
    return reader.read(value);
}
