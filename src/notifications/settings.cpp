#include "notifications/settings.h"

#include <nlohmann/json.hpp>

#include "json/record_reader.h"

namespace notifications {
namespace {

nlohmann::ordered_json preferences_json(const NotificationPreferences& p) {
    nlohmann::ordered_json out;
    out["show_recording_started"] = p.show_recording_started;
    out["show_recording_stopped"] = p.show_recording_stopped;
    out["show_recording_paused"] = p.show_recording_paused;
    out["show_recording_resumed"] = p.show_recording_resumed;
    out["show_transcription_complete"] = p.show_transcription_complete;
    out["show_meeting_reminders"] = p.show_meeting_reminders;
    out["show_system_errors"] = p.show_system_errors;
    out["meeting_reminder_minutes"] = p.meeting_reminder_minutes;
    return out;
}

nlohmann::ordered_json settings_json(const NotificationSettings& s) {
    nlohmann::ordered_json out;
    out["recording_notifications"] = s.recording_notifications;
    out["time_based_reminders"] = s.time_based_reminders;
    out["meeting_reminders"] = s.meeting_reminders;
    out["respect_do_not_disturb"] = s.respect_do_not_disturb;
    out["notification_sound"] = s.notification_sound;
    out["system_permission_granted"] = s.system_permission_granted;
    out["consent_given"] = s.consent_given;
    out["manual_dnd_mode"] = s.manual_dnd_mode;
    out["notification_preferences"] = preferences_json(s.notification_preferences);
    out["action_items_due_notifications"] = s.action_items_due_notifications;
    out["action_items_reminder_time"] = s.action_items_reminder_time;
    out["action_items_snooze_minutes"] = s.action_items_snooze_minutes;
    return out;
}

}  // namespace

// Command results travel as nlohmann::json, whose objects are sorted: the file alone keeps
// the table order.
void to_json(nlohmann::json& out, const NotificationSettings& settings) {
    out = nlohmann::json::parse(settings_json(settings).dump());
}

void to_json(nlohmann::json& out, const NotificationPreferences& preferences) {
    out = nlohmann::json::parse(preferences_json(preferences).dump());
}

std::string settings_file_text(const NotificationSettings& settings) {
    return settings_json(settings).dump(2);
}

}  // namespace notifications

using notifications::NotificationPreferences;
using notifications::NotificationSettings;

Result<NotificationPreferences> json::Decoder<NotificationPreferences>::decode(
    const nlohmann::json& value) {
    using P = NotificationPreferences;
    static const auto reader =
        json::RecordReader<P>("NotificationPreferences")
            .field("show_recording_started", &P::show_recording_started)
            .field("show_recording_stopped", &P::show_recording_stopped)
            .field("show_recording_paused", &P::show_recording_paused)
            .field("show_recording_resumed", &P::show_recording_resumed)
            .field("show_transcription_complete", &P::show_transcription_complete)
            .field("show_meeting_reminders", &P::show_meeting_reminders)
            .field("show_system_errors", &P::show_system_errors)
            .field("meeting_reminder_minutes", &P::meeting_reminder_minutes);
    return reader.read(value);
}

Result<NotificationSettings> json::Decoder<NotificationSettings>::decode(
    const nlohmann::json& value) {
    using S = NotificationSettings;
    static const auto reader =
        json::RecordReader<S>("NotificationSettings")
            .field("recording_notifications", &S::recording_notifications)
            .field("time_based_reminders", &S::time_based_reminders)
            .field("meeting_reminders", &S::meeting_reminders)
            .field("respect_do_not_disturb", &S::respect_do_not_disturb)
            .field("notification_sound", &S::notification_sound)
            .field("system_permission_granted", &S::system_permission_granted)
            .field("consent_given", &S::consent_given)
            .field("manual_dnd_mode", &S::manual_dnd_mode)
            .field("notification_preferences", &S::notification_preferences)
            .with_default("action_items_due_notifications", &S::action_items_due_notifications,
                          true)
            .with_default("action_items_reminder_time", &S::action_items_reminder_time,
                          std::string("morning"))
            .with_default("action_items_snooze_minutes", &S::action_items_snooze_minutes,
                          std::uint64_t{30});
    return reader.read(value);
}
