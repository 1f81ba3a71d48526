#include "audio/transcription/engine_slot.h"

#include <system_error>

#include "paths/paths.h"

namespace audio::transcription {

Result<std::filesystem::path> app_models_directory() {
    auto base = paths::resolve(paths::BaseDirectory::AppData);
    if (!base) return error("Failed to get app data dir: " + base.error());
    auto dir = *base / "models";
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return error("Failed to create models directory: " + ec.message());
    }
    return dir;
}

}  // namespace audio::transcription
