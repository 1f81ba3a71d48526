#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

// Recording preferences and the folder that holds every meeting folder.
// Thread-safety: any thread; nothing is cached.
namespace audio {

struct RecordingPreferences {
    std::string save_folder;
    bool auto_save = true;
    std::string file_format = "mp4";
    std::optional<std::string> system_audio_backend = "coreaudio";
};

// "Murnavel-Recordings" in the user's video folder (user-dirs.dirs, else ~/Videos), else in the
// documents folder, else in "."; not created.
std::filesystem::path get_default_recordings_folder();

// Succeeds when anything exists at `path`; otherwise creates the folder and its parents.
// Errors: the file-system error.
[[nodiscard]] Result<void> ensure_recordings_directory(const std::filesystem::path& path);

// The defaults, with the default folder computed now.
RecordingPreferences default_recording_preferences();

// The defaults with `system_audio_backend` naming the process-wide capture backend.
RecordingPreferences load_recording_preferences();

}  // namespace audio
