#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ipc/forward.h"
#include "result.h"

// The recording tab's commands (preferences, the default folder and opening it) and the
// permission checks. Linux asks no permission for sound: capture works when the sound server
// answers with a default output.
namespace audio {

void register_recording_preferences_commands(ipc::CommandTable& table);

// Starts the folder opener (argv: "xdg-open", folder); tests replace it. An empty function
// restores the real one.
void set_recordings_folder_opener(
    std::function<Result<void>(const std::vector<std::string>& argv)> opener);

}  // namespace audio
