#include "dictation/prefs.h"

#include <nlohmann/json.hpp>

#include "database/repositories/user_preferences.h"
#include "json/enum_reader.h"
#include "json/record_reader.h"
#include "utils/text.h"

namespace dictation::prefs {
namespace {

using database::repositories::UserPreferencesRepository;

}  // namespace
}  // namespace dictation::prefs

template <>
struct json::Decoder<dictation::prefs::ActivationMode> {
    static Result<dictation::prefs::ActivationMode> decode(const nlohmann::json& value) {
        using dictation::prefs::ActivationMode;
        static const auto reader = json::EnumReader<ActivationMode>()
                                       .unit("toggle", ActivationMode::Toggle)
                                       .unit("push_to_talk", ActivationMode::PushToTalk);
        return reader.read(value);
    }
};

template <>
struct json::Encoder<dictation::prefs::ActivationMode> {
    template <class Json = nlohmann::ordered_json>
    static Json encode(const dictation::prefs::ActivationMode& mode) {
        return Json(mode == dictation::prefs::ActivationMode::Toggle ? "toggle" : "push_to_talk");
    }
};

namespace dictation::prefs {
namespace {

const json::RecordReader<DictationSettings>& settings_form() {
    static const auto form =
        json::RecordReader<DictationSettings>("DictationSettings")
            .with_default("hotkey", &DictationSettings::hotkey, default_hotkey())
            .with_default("mode", &DictationSettings::mode, ActivationMode::Toggle)
            .with_default("language", &DictationSettings::language, default_language())
            .optional("mic_device", &DictationSettings::mic_device)
            .with_default("screen_context_enabled", &DictationSettings::screen_context_enabled,
                          false)
            .with_default("screen_context_exclusions",
                          &DictationSettings::screen_context_exclusions, default_exclusions());
    return form;
}

const json::RecordReader<WidgetPosition>& position_form() {
    static const auto form = json::RecordReader<WidgetPosition>("WidgetPosition")
                                 .field("x", &WidgetPosition::x)
                                 .field("y", &WidgetPosition::y);
    return form;
}

}  // namespace

std::string_view mode_name(ActivationMode mode) {
    return mode == ActivationMode::Toggle ? "Toggle" : "PushToTalk";
}

std::string default_hotkey() {
    return "F9";
}
std::string default_language() {
    return "en";
}
std::vector<std::string> default_exclusions() {
    return {"1Password", "Keychain Access"};
}

Result<DictationSettings> decode_settings(const nlohmann::json& value) {
    return settings_form().read(value);
}
nlohmann::ordered_json to_json(const DictationSettings& settings) {
    return settings_form().write(settings);
}
Result<WidgetPosition> decode_position(const nlohmann::json& value) {
    return position_form().read(value);
}
nlohmann::ordered_json to_json(const WidgetPosition& position) {
    return position_form().write(position);
}

bool get_flag(const database::Pool& pool, std::string_view key) {
    auto stored = UserPreferencesRepository::get(pool, key);
    return stored && *stored && **stored == "true";
}

bool get_enabled(const database::Pool& pool) {
    return get_flag(pool, kEnabledKey);
}

DictationSettings get_settings(const database::Pool& pool) {
    auto stored =
        UserPreferencesRepository::get_json<DictationSettings>(pool, kSettingsKey, decode_settings);
    if (!stored || !*stored) return DictationSettings{};
    return std::move(**stored);
}

std::optional<WidgetPosition> get_widget_position(const database::Pool& pool) {
    auto stored = UserPreferencesRepository::get_json<WidgetPosition>(pool, kWidgetPositionKey,
                                                                      decode_position);
    if (!stored) return std::nullopt;
    return *stored;
}

Result<void> set_widget_position(const database::Pool& pool, const WidgetPosition& position) {
    return UserPreferencesRepository::set_json(pool, kWidgetPositionKey, to_json(position));
}

Result<void> set_settings(const database::Pool& pool, const DictationSettings& settings) {
    return UserPreferencesRepository::set_json(pool, kSettingsKey, to_json(settings));
}

bool is_app_excluded(const std::vector<std::string>& exclusions,
                     const std::optional<std::string>& bundle_id,
                     const std::optional<std::string>& name) {
    const std::string bundle = utils::to_lower_unicode(bundle_id.value_or(""));
    const std::string app = utils::to_lower_unicode(name.value_or(""));
    if (bundle.empty() && app.empty()) return false;
    for (const auto& entry : exclusions) {
        const std::string needle = utils::to_lower_unicode(utils::trim(entry));
        if (needle.empty()) continue;
        if (!bundle.empty() && bundle.find(needle) != std::string::npos) return true;
        if (!app.empty() && app.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace dictation::prefs

namespace json {
Result<dictation::prefs::DictationSettings> Decoder<dictation::prefs::DictationSettings>::decode(
    const nlohmann::json& value) {
    return dictation::prefs::decode_settings(value);
}
Result<dictation::prefs::WidgetPosition> Decoder<dictation::prefs::WidgetPosition>::decode(
    const nlohmann::json& value) {
    return dictation::prefs::decode_position(value);
}
}  // namespace json
