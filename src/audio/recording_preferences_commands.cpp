#include "audio/recording_preferences_commands.h"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/capture/backend_config.h"
#include "audio/recording_preferences.h"
#include "database/manager.h"
#include "database/repositories/user_preferences.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "platform/pulse/shared_context.h"
#include "system/process_launch.h"

template <>
struct json::Decoder<audio::RecordingPreferences> {
    static Result<audio::RecordingPreferences> decode(const nlohmann::json& value) {
        return audio::decode_recording_preferences(value);
    }
};

namespace audio {
namespace {

constexpr std::string_view kModule = "recording_preferences";

using AppStateRef = ipc::State<database::AppState>;
using Opener = std::function<Result<void>(const std::vector<std::string>&)>;

std::mutex g_opener_mutex;
Opener g_opener;  // guarded by g_opener_mutex; empty: sys::spawn_detached

Result<void> open_folder(const std::vector<std::string>& argv) {
    Opener opener;
    {
        std::lock_guard lock(g_opener_mutex);
        opener = g_opener;
    }
    return opener ? opener(argv) : sys::spawn_detached(argv);
}

// The text with invalid UTF-8 replaced by U+FFFD.
std::string utf8_text(const std::string& raw) {
    auto quoted =
        nlohmann::json(raw).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

Result<void> save_preferences(const database::Pool& pool, const RecordingPreferences& preferences) {
    logging::info(kModule,
                  "Saving recording preferences: save_folder={:?}, auto_save={}, format={}",
                  preferences.save_folder, preferences.auto_save, preferences.file_format);
    if (preferences.system_audio_backend)
        if (auto backend = capture::backend_from_string(*preferences.system_audio_backend)) {
            logging::info(kModule, "Setting audio capture backend to: {}",
                          capture::backend_log_name(*backend));
            capture::backend_config::set(*backend);
        }
    auto fail = [](const std::string& cause) {
        return error(fmt::format("Failed to save recording preferences: {}", cause));
    };
    if (auto ensured = ensure_recordings_directory(preferences.save_folder); !ensured)
        return fail(ensured.error());
    using database::repositories::UserPreferencesRepository;
    if (auto stored = UserPreferencesRepository::set_json(pool, kRecordingPreferencesKey,
                                                          to_json(preferences));
        !stored)
        return fail(stored.error());
    return {};
}

Result<void> open_recordings(const database::Pool& pool) {
    const auto preferences = load_recording_preferences(pool);
    const std::filesystem::path folder = preferences.save_folder;
    if (auto ensured = ensure_recordings_directory(folder); !ensured)
        return error(fmt::format("Failed to create directory: {}", ensured.error()));
    const auto text = utf8_text(folder.string());
    if (auto opened = open_folder({"xdg-open", text}); !opened)
        return error(fmt::format("Failed to open folder: {}", opened.error()));
    logging::info(kModule, "Opened recordings folder: {}", text);
    return {};
}

// Capture can work when the sound server answers and has a default output.
bool sound_server_has_default_output() {
    auto snapshot = platform::pulse::SharedContext::instance().snapshot();
    if (!snapshot) {
        logging::warn(kModule, "Sound server not reachable: {}", snapshot.error());
        return false;
    }
    return !snapshot->default_sink.empty() && snapshot->find_sink(snapshot->default_sink);
}

}  // namespace

void set_recordings_folder_opener(Opener opener) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(opener);
}

void register_recording_preferences_commands(ipc::CommandTable& table) {
    table.add_async("get_recording_preferences", {"state"},
                    [](AppStateRef state) -> runtime::Task<Result<nlohmann::ordered_json>> {
                        const auto& pool = state->db_manager.pool();
                        auto loaded = co_await runtime::spawn_blocking(
                            [&] { return load_recording_preferences(pool); });
                        co_return to_json(loaded);
                    });
    table.add_async(
        "set_recording_preferences", {"state", "preferences"},
        [](AppStateRef state, RecordingPreferences preferences) -> runtime::Task<Result<void>> {
            const auto& pool = state->db_manager.pool();
            co_return co_await runtime::spawn_blocking(
                [&] { return save_preferences(pool, preferences); });
        });
    table.add_sync("get_default_recordings_folder_path", {},
                   [] { return utf8_text(get_default_recordings_folder().string()); });
    table.add_async(
        "open_recordings_folder", {"state"}, [](AppStateRef state) -> runtime::Task<Result<void>> {
            const auto& pool = state->db_manager.pool();
            co_return co_await runtime::spawn_blocking([&] { return open_recordings(pool); });
        });
    table.add_sync("select_recording_folder", {}, [] {
        logging::warn(kModule, "Folder selection not yet implemented - using dialog plugin");
        return nullptr;
    });

    table.add_async("check_system_audio_permissions_command", {},
                    []() -> runtime::Task<Result<bool>> {
                        co_return co_await runtime::spawn_blocking(
                            [] { return sound_server_has_default_output(); });
                    });
    table.add_sync("check_screen_recording_permission_command", {}, [] { return true; });
    table.add_sync("request_screen_recording_permission_command", {}, [] { return nullptr; });
}

}  // namespace audio
