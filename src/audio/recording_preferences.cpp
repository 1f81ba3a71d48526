#include "audio/recording_preferences.h"

#include <system_error>

#include "audio/capture/backend_config.h"
#include "logging/log.h"
#include "paths/paths.h"

namespace audio {

namespace {
constexpr const char* kRecordingsFolderName = "Murnavel-Recordings";
}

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
    logging::info("recording_preferences", "Created recordings directory: {}", path.string());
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

}  // namespace audio
