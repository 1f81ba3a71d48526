#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "audio/recording_control.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/provider.h"
#include "ipc/app_handle.h"

// Tests only, header-only: what the recording tests under the test sound server share.
namespace audio::testing_support {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The media file's length as ffprobe reads it; -1 when it answers nothing.
inline double probed_seconds(const std::filesystem::path& file) {
    const std::string command =
        "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + file.string() +
        "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out.empty() ? -1.0 : std::atof(out.c_str());
}

// Recording control that saves under `recordings`, starts without the model checks and
// transcribes with `provider`.
inline recording_commands::RecordingControlOptions recording_options(
    const std::filesystem::path& recordings,
    std::shared_ptr<transcription::TranscriptionProvider> provider) {
    recording_commands::RecordingControlOptions options;
    options.manager.recordings_folder = recordings;
    options.validate = [](ipc::AppHandle) -> runtime::Task<Result<void>> {
        co_return Result<void>{};
    };
    options.transcription.init_engine =
        [provider](ipc::AppHandle) -> runtime::Task<Result<transcription::TranscriptionEngine>> {
        co_return transcription::TranscriptionEngine::provider(provider);
    };
    return options;
}

}  // namespace audio::testing_support
