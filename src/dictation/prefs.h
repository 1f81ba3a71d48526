#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "json/decode.h"
#include "result.h"

// The user's dictation preferences in `user_preferences`, their JSON forms and defaults, and
// the rule that keeps chosen applications' screen context private.
// Thread-safety: any thread.
namespace dictation::prefs {

inline constexpr std::string_view kEnabledKey = "dictation_enabled";
inline constexpr std::string_view kSettingsKey = "dictation_settings";
inline constexpr std::string_view kWidgetPositionKey = "dictation_widget_position";
inline constexpr std::string_view kOnboardingKey = "dictation_onboarding_completed";

enum class ActivationMode { Toggle, PushToTalk };
std::string_view mode_name(ActivationMode mode);  // "Toggle", "PushToTalk" (log lines)

std::string default_hotkey();
std::string default_language();
std::vector<std::string> default_exclusions();

struct DictationSettings {
    std::string hotkey = default_hotkey();
    ActivationMode mode = ActivationMode::Toggle;
    std::string language = default_language();
    std::optional<std::string> mic_device;
    bool screen_context_enabled = false;
    std::vector<std::string> screen_context_exclusions = default_exclusions();
    bool operator==(const DictationSettings&) const = default;
};

struct WidgetPosition {
    double x = 0;
    double y = 0;
    bool operator==(const WidgetPosition&) const = default;
};

// Every key optional (its default when absent). Errors: the JSON reader's texts, "unknown
// variant `x`, expected `toggle` or `push_to_talk`".
[[nodiscard]] Result<DictationSettings> decode_settings(const nlohmann::json& value);
nlohmann::ordered_json to_json(const DictationSettings& settings);
// Both keys required. Errors: "missing field `y`" and the reader's type errors.
[[nodiscard]] Result<WidgetPosition> decode_position(const nlohmann::json& value);
nlohmann::ordered_json to_json(const WidgetPosition& position);

// True only for a stored "true"; anything else or a failed read is false.
bool get_enabled(const database::Pool& pool);
bool get_flag(const database::Pool& pool, std::string_view key);
// The stored record, or the defaults on any failure.
DictationSettings get_settings(const database::Pool& pool);
std::optional<WidgetPosition> get_widget_position(const database::Pool& pool);
// Errors: "Failed to serialize {key}: {}", "Database error setting {key}: {}".
[[nodiscard]] Result<void> set_widget_position(const database::Pool& pool,
                                               const WidgetPosition& position);
[[nodiscard]] Result<void> set_settings(const database::Pool& pool,
                                        const DictationSettings& settings);

// True when a trimmed, lower-cased entry occurs in the lower-cased bundle id or name.
bool is_app_excluded(const std::vector<std::string>& exclusions,
                     const std::optional<std::string>& bundle_id,
                     const std::optional<std::string>& name);

}  // namespace dictation::prefs

namespace json {
template <>
struct Decoder<dictation::prefs::DictationSettings> {
    static Result<dictation::prefs::DictationSettings> decode(const nlohmann::json& value);
};
template <>
struct Decoder<dictation::prefs::WidgetPosition> {
    static Result<dictation::prefs::WidgetPosition> decode(const nlohmann::json& value);
};
}  // namespace json
