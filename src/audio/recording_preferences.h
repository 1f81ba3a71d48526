#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

// Recording preferences and the folder that holds every meeting folder. The record is kept in
// the user preference "recording_preferences"; recordings always go to the default folder.
// Thread-safety: any thread; nothing is cached.
namespace audio {

inline constexpr std::string_view kRecordingPreferencesKey = "recording_preferences";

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
// The same with `auto_save` and `file_format` as last stored; `save_folder` stays the default
// folder. A missing or unreadable record gives the defaults (logged).
RecordingPreferences load_recording_preferences(const database::Pool& pool);

// `save_folder`, `auto_save` and `file_format` required, `system_audio_backend` absent or null
// for none; other keys ignored.
[[nodiscard]] Result<RecordingPreferences> decode_recording_preferences(
    const nlohmann::json& value);
// The four keys in order, `system_audio_backend` null when none.
nlohmann::ordered_json to_json(const RecordingPreferences& preferences);

}  // namespace audio
