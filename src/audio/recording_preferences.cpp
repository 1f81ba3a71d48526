#include "audio/recording_preferences.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "audio/capture/backend_config.h"
#include "database/repositories/user_preferences.h"
#include "json/record_reader.h"
#include "logging/log.h"
#include "paths/paths.h"

namespace audio {

namespace {
constexpr const char* kRecordingsFolderName = "Murnavel-Recordings";
constexpr std::string_view kModule = "recording_preferences";

const json::RecordReader<RecordingPreferences>& preferences_form() {
    static const auto form =
        json::RecordReader<RecordingPreferences>("RecordingPreferences")
            .field("save_folder", &RecordingPreferences::save_folder)
            .field("auto_save", &RecordingPreferences::auto_save)
            .field("file_format", &RecordingPreferences::file_format)
            .optional("system_audio_backend", &RecordingPreferences::system_audio_backend);
    return form;
}
}  // namespace

std::filesystem::path get_default_recordings_folder() {
    if (auto videos = paths::resolve(paths::BaseDirectory::Video))
        return *videos / kRecordingsFolderName;
    if (auto documents = paths::resolve(paths::BaseDirectory::Document))
        return *documents / kRecordingsFolderName;
    return std::filesystem::path(".") / kRecordingsFolderName;
}

Result<void> ensure_recordings_directory(const std::filesystem::path& path) {
    std::error_code ec;
    auto type = std::filesystem::symlink_status(path, ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none)
        return {};
    std::filesystem::create_directories(path, ec);
    if (ec) return error(ec.message());
    logging::info(kModule, "Created recordings directory: {}", path.string());
    return {};
}

RecordingPreferences default_recording_preferences() {
    RecordingPreferences preferences;
    preferences.save_folder = get_default_recordings_folder().string();
    return preferences;
}

RecordingPreferences load_recording_preferences() {
    auto preferences = default_recording_preferences();
    using capture::AudioCaptureBackend;
    preferences.system_audio_backend =
        capture::backend_config::get() == AudioCaptureBackend::CoreAudio ? "coreaudio"
                                                                         : "screencapturekit";
    return preferences;
}

RecordingPreferences load_recording_preferences(const database::Pool& pool) {
    using database::repositories::UserPreferencesRepository;
    auto preferences = load_recording_preferences();
    auto stored = UserPreferencesRepository::get_json<RecordingPreferences>(
        pool, kRecordingPreferencesKey, decode_recording_preferences);
    if (!stored) {
        logging::warn(kModule, "Using default recording preferences: {}", stored.error());
    } else if (*stored) {
        preferences.auto_save = (*stored)->auto_save;
        preferences.file_format = (*stored)->file_format;
    }
    logging::info(kModule,
                  "Loaded recording preferences: save_folder={:?}, auto_save={}, format={}",
                  preferences.save_folder, preferences.auto_save, preferences.file_format);
    return preferences;
}

Result<RecordingPreferences> decode_recording_preferences(const nlohmann::json& value) {
    return preferences_form().read(value);
}

nlohmann::ordered_json to_json(const RecordingPreferences& preferences) {
    return preferences_form().write(preferences);
}

}  // namespace audio
