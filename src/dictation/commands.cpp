#include "dictation/commands.h"

#include <fmt/core.h>

#include "database/manager.h"
#include "database/repositories/user_preferences.h"
#include "dictation/dictation.h"
#include "dictation/hotkey.h"
#include "dictation/overlay.h"
#include "dictation/platform.h"
#include "dictation/prefs.h"
#include "dictation/session.h"
#include "ipc/command_table.h"
#include "system/process_launch.h"

namespace dictation {
namespace {

using database::repositories::UserPreferencesRepository;
using AppStateRef = ipc::State<database::AppState>;

// The interface's hand-over of the credentials: an object, or null when signed out.
struct AuthArgument {
    std::optional<AuthConfig> value;
};

}  // namespace
}  // namespace dictation

template <>
struct json::Decoder<dictation::AuthArgument> {
    static Result<dictation::AuthArgument> decode(const nlohmann::json& value) {
        if (value.is_null()) return dictation::AuthArgument{};
        auto auth = TRY(dictation::decode_auth(value));
        return dictation::AuthArgument{std::move(auth)};
    }
};

namespace dictation {
namespace {

runtime::Task<Result<void>> store_flag(AppStateRef state, std::string_view key, bool value) {
    auto job = [state, key, value] {
        return UserPreferencesRepository::set(state->db_manager.pool(), key,
                                              value ? "true" : "false");
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::Task<nlohmann::ordered_json> get_config(AppStateRef state) {
    auto job = [state] {
        const auto& pool = state->db_manager.pool();
        nlohmann::ordered_json out;
        out["enabled"] = prefs::get_enabled(pool);
        out["available"] = true;
        out["settings"] = prefs::to_json(prefs::get_settings(pool));
        auto position = prefs::get_widget_position(pool);
        out["widget_position"] =
            position ? prefs::to_json(*position) : nlohmann::ordered_json(nullptr);
        out["onboarding_completed"] = prefs::get_flag(pool, prefs::kOnboardingKey);
        return out;
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::Task<Result<void>> set_enabled(ipc::AppHandle app, AppStateRef state, bool enabled) {
    auto stored = co_await store_flag(state, prefs::kEnabledKey, enabled);
    if (!stored)
        co_return error(fmt::format("Failed to persist dictation_enabled: {}", stored.error()));
    if (enabled) co_return co_await enable_runtime(app);
    co_await disable_runtime(app);
    co_return Result<void>{};
}

runtime::Task<Result<void>> set_settings(ipc::AppHandle app, AppStateRef state,
                                         prefs::DictationSettings settings) {
    if (auto valid = hotkey::validate_hotkey(settings.hotkey); !valid)
        co_return error(std::move(valid.error()));
    if (RUNTIME_ENABLED.load()) {
        if (auto applied = hotkey::apply_hotkey(app, settings.hotkey, settings.mode); !applied)
            co_return applied;
    }
    auto job = [state, settings] {
        return prefs::set_settings(state->db_manager.pool(), settings);
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::Task<Result<void>> set_widget_position(ipc::AppHandle app, AppStateRef state,
                                                prefs::WidgetPosition position) {
    auto job = [state, position] {
        return prefs::set_widget_position(state->db_manager.pool(), position);
    };
    auto stored = co_await runtime::spawn_blocking(std::move(job));
    if (!stored) co_return stored;
    overlay::apply_widget_position(app, position.x, position.y);
    co_return Result<void>{};
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    table.add_async("dictation_start", {"app"}, [](ipc::AppHandle app) -> runtime::Task<void> {
        co_await session::start(app);
    });
    table.add_async("dictation_stop", {"app"},
                    [](ipc::AppHandle app) -> runtime::Task<void> { co_await session::stop(app); });
    table.add_async("dictation_cancel", {"app"}, [](ipc::AppHandle app) -> runtime::Task<void> {
        co_await session::cancel(app);
    });
    table.add_async("dictation_toggle", {"app"}, [](ipc::AppHandle app) -> runtime::Task<void> {
        co_await session::toggle(app);
    });
    table.add_async("dictation_get_state", {}, []() -> runtime::Task<nlohmann::ordered_json> {
        co_return to_json(session::state_payload());
    });
    table.add_async(
        "dictation_set_auth", {"app", "auth"},
        [](ipc::AppHandle app, std::optional<AuthArgument> auth) -> runtime::Task<void> {
            session::set_auth(app, auth ? auth->value : std::nullopt);
            co_return;
        });
    table.add_async("dictation_get_config", {"state"},
                    [](AppStateRef state) { return get_config(std::move(state)); });
    table.add_async("dictation_set_enabled", {"app", "state", "enabled"},
                    [](ipc::AppHandle app, AppStateRef state, bool enabled) {
                        return set_enabled(std::move(app), std::move(state), enabled);
                    });
    table.add_async("dictation_set_settings", {"app", "state", "settings"},
                    [](ipc::AppHandle app, AppStateRef state, prefs::DictationSettings settings) {
                        return set_settings(std::move(app), std::move(state), std::move(settings));
                    });
    table.add_async("dictation_pause", {"app", "minutes"},
                    [](ipc::AppHandle app, std::uint64_t minutes) -> runtime::Task<void> {
                        co_await pause_for(app, pause_seconds(minutes));
                    });
    table.add_async("dictation_resume", {"app"},
                    [](ipc::AppHandle app) { return resume_from_pause(std::move(app)); });
    table.add_async("dictation_set_widget_position", {"app", "state", "position"},
                    [](ipc::AppHandle app, AppStateRef state, prefs::WidgetPosition position) {
                        return set_widget_position(std::move(app), std::move(state), position);
                    });
    table.add_async(
        "dictation_set_onboarding_completed", {"state", "completed"},
        [](AppStateRef state, bool completed) -> runtime::Task<Result<void>> {
            auto stored = co_await store_flag(state, prefs::kOnboardingKey, completed);
            if (!stored)
                co_return error(fmt::format("Failed to persist dictation_onboarding_completed: {}",
                                            stored.error()));
            co_return Result<void>{};
        });
    table.add_async("dictation_check_accessibility_permission", {}, []() -> runtime::Task<bool> {
        auto job = [] { return desktop()->is_trusted(); };
        co_return co_await runtime::spawn_blocking(std::move(job));
    });
    table.add_async(
        "dictation_open_accessibility_settings", {}, []() -> runtime::Task<Result<void>> {
            auto started = sys::spawn_detached({"gnome-control-center", "universal-access"});
            if (!started)
                co_return error(fmt::format("Failed to open System Settings: {}", started.error()));
            co_return Result<void>{};
        });
}

}  // namespace dictation
