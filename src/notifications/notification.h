#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/decode.h"
#include "result.h"

// One notification that some part of the system wants raised: built natively with the
// constructors below, or read from the interface's JSON (json::decode<Notification>).
// Plain values. Thread-safety: as for any value.
namespace notifications {

enum class NotificationKind {
    RecordingStopped,
    TranscriptionComplete,
    NotesReady,
    MeetingReminder,
    SystemError,
    ActionItemReminder,
    Test,
};

// The kind with its data: minutes for MeetingReminder, a text for SystemError.
struct NotificationType {
    NotificationKind kind = NotificationKind::Test;
    std::uint64_t reminder_minutes = 0;
    std::string error_text;

    static NotificationType of(NotificationKind kind) {
        NotificationType type;
        type.kind = kind;
        return type;
    }
    // The history category: "recording", "action_items" or "system".
    std::string_view category() const;
};

// In ascending order of urgency.
enum class NotificationPriority { Low, Normal, High, Critical };

// "low", "normal", "high" or "critical", as the history stores it.
std::string_view priority_text(NotificationPriority priority);

struct NotificationTimeout {
    enum class Kind { Never, Seconds, Default } kind = Kind::Default;
    std::uint64_t seconds = 0;

    static NotificationTimeout after_seconds(std::uint64_t seconds) {
        return {Kind::Seconds, seconds};
    }
};

enum class NotificationActionType { Button, Reply };

struct NotificationAction {
    std::string id;
    std::string title;
    NotificationActionType action_type = NotificationActionType::Button;
};

struct Notification {
    std::optional<std::string> id;  // the caller's; the history gives every row its own
    std::string title;
    std::string body;
    NotificationType notification_type;
    NotificationPriority priority = NotificationPriority::Normal;
    NotificationTimeout timeout;
    std::optional<std::string> icon;
    bool sound = true;
    std::vector<NotificationAction> actions;
    std::optional<std::string> action_url;  // a route inside the interface

    // Priority Normal, timeout Default, sound on.
    static Notification make(std::string title, std::string body, NotificationType type);
    // "Action Items", priority High, ten seconds.
    static Notification action_item_reminder(std::string body);
    // "Notes ready!", naming the meeting when its title is known; five seconds.
    static Notification notes_ready(const std::optional<std::string>& meeting_title);
    // Sets (or replaces) the route the history entry opens.
    Notification with_action_url(std::string route) &&;
};

// True for a path inside the interface ("/action-items?filter=overdue"): one leading slash,
// no scheme or host, no control characters. Anything else must never be navigated to.
bool is_interface_route(std::string_view url);

}  // namespace notifications

template <>
struct json::Decoder<notifications::NotificationType> {
    static Result<notifications::NotificationType> decode(const nlohmann::json& value);
};
template <>
struct json::Decoder<notifications::NotificationPriority> {
    static Result<notifications::NotificationPriority> decode(const nlohmann::json& value);
};
template <>
struct json::Decoder<notifications::NotificationTimeout> {
    static Result<notifications::NotificationTimeout> decode(const nlohmann::json& value);
};
template <>
struct json::Decoder<notifications::NotificationActionType> {
    static Result<notifications::NotificationActionType> decode(const nlohmann::json& value);
};
template <>
struct json::Decoder<notifications::NotificationAction> {
    static Result<notifications::NotificationAction> decode(const nlohmann::json& value);
};
// An object, or an array of the ten field values in order.
template <>
struct json::Decoder<notifications::Notification> {
    static Result<notifications::Notification> decode(const nlohmann::json& value);
};
