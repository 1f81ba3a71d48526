#include "system/system_commands.h"

#include "database/manager.h"
#include "database/repositories/user_preferences.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "system/auto_pause.h"

namespace ap = database::repositories::auto_pause;

template <>
struct json::Decoder<ap::PausedState> {
    static Result<ap::PausedState> decode(const nlohmann::json& value) {
        return ap::decode_paused_state(value);
    }
};
template <>
struct json::Decoder<ap::AutoPauseSettings> {
    static Result<ap::AutoPauseSettings> decode(const nlohmann::json& value) {
        return ap::decode_settings(value);
    }
};

namespace sys {
namespace {

using database::repositories::UserPreferencesRepository;
using AppStateRef = ipc::State<database::AppState>;
constexpr std::string_view kModule = "system";

std::string render(const std::optional<ap::PausedState>& state) {
    return state ? ap::to_json(*state).dump() : "none";
}

runtime::Task<Result<void>> set_paused_state(AppStateRef state,
                                             std::optional<ap::PausedState> paused) {
    logging::info(kModule, "set_paused_state called with: {}", render(paused));
    const auto& pool = state->db_manager.pool();
    if (!paused) {
        logging::info(kModule, "Clearing paused state");
        auto cleared =
            co_await runtime::spawn_blocking([&] { return ap::clear_paused_state(pool); });
        co_return cleared;
    }
    logging::info(kModule, "Setting paused state for meeting {} at {}", paused->meeting_id,
                  paused->paused_at);
    auto stored = co_await runtime::spawn_blocking([&] {
        return UserPreferencesRepository::set_json(pool, ap::kPausedStateKey, ap::to_json(*paused));
    });
    co_return stored;
}

runtime::Task<Result<nlohmann::ordered_json>> get_paused_state(AppStateRef state) {
    const auto& pool = state->db_manager.pool();
    auto read = co_await runtime::spawn_blocking([&] {
        return UserPreferencesRepository::get_json<ap::PausedState>(pool, ap::kPausedStateKey,
                                                                    ap::decode_paused_state);
    });
    logging::info(kModule, "get_paused_state returning: {}",
                  read ? render(*read) : "error: " + read.error());
    if (!read) co_return error(read.error());
    if (!*read) co_return nlohmann::ordered_json(nullptr);
    co_return ap::to_json(**read);
}

runtime::Task<Result<void>> set_auto_pause_settings(AppStateRef state,
                                                    ap::AutoPauseSettings settings) {
    logging::info(kModule, "Setting auto-pause settings: {}", ap::to_json(settings).dump());
    auto bounded = bound_auto_pause_settings(settings);
    const auto& pool = state->db_manager.pool();
    auto stored = co_await runtime::spawn_blocking([&] {
        return UserPreferencesRepository::set_json(pool, ap::kSettingsKey, ap::to_json(bounded));
    });
    co_return stored;
}

runtime::Task<Result<nlohmann::ordered_json>> get_auto_pause_settings(AppStateRef state) {
    const auto& pool = state->db_manager.pool();
    auto read = co_await runtime::spawn_blocking([&] {
        return UserPreferencesRepository::get_json<ap::AutoPauseSettings>(pool, ap::kSettingsKey,
                                                                          ap::decode_settings);
    });
    if (!read) co_return error(read.error());
    co_return ap::to_json(bound_auto_pause_settings(read->value_or(ap::AutoPauseSettings{})));
}

}  // namespace

void register_auto_pause_commands(ipc::CommandTable& table) {
    table.add_async("set_paused_state", {"state", "pausedState"},
                    [](AppStateRef state, std::optional<ap::PausedState> paused) {
                        return set_paused_state(std::move(state), std::move(paused));
                    });
    table.add_async("get_paused_state", {"state"},
                    [](AppStateRef state) { return get_paused_state(std::move(state)); });
    table.add_async("set_auto_pause_settings", {"state", "settings"},
                    [](AppStateRef state, ap::AutoPauseSettings settings) {
                        return set_auto_pause_settings(std::move(state), settings);
                    });
    table.add_async("get_auto_pause_settings", {"state"},
                    [](AppStateRef state) { return get_auto_pause_settings(std::move(state)); });
}

}  // namespace sys
