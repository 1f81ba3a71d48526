#include "audio/encode.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/ffmpeg.h"
#include "audio/recording_preferences.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "utils/text.h"

namespace audio {

namespace {

constexpr const char* kModule = "encode";

bool valid_utf8(const std::string& text) {
    return utils::to_valid_utf8(text) == text;
}

std::string debug_form(const std::vector<std::string>& command) {
    std::string out = "[";
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i) out += ", ";
        out += nlohmann::json(command[i]).dump();
    }
    return out + "]";
}

// Whether `path` is `folder` or lies below it, compared by whole components.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

Result<void> encode_single_audio(std::string_view samples, std::uint32_t sample_rate,
                                 std::uint16_t channels, const std::filesystem::path& output) {
    if (samples.empty()) return error("No audio data provided for encoding");
    return encode_single_audio_with(ffmpeg::ffmpeg_path(), samples, sample_rate, channels, output);
}

Result<void> encode_single_audio_with(const std::optional<std::filesystem::path>& ffmpeg,
                                      std::string_view samples, std::uint32_t sample_rate,
                                      std::uint16_t channels, const std::filesystem::path& output,
                                      std::chrono::milliseconds timeout) {
    if (samples.empty()) return error("No audio data provided for encoding");
    logging::debug(kModule, "Starting FFmpeg process for {} bytes of audio data", samples.size());
    if (!ffmpeg) return error("FFmpeg not found. Please install FFmpeg to save recordings.");
    logging::debug(kModule, "Using FFmpeg at: {}", ffmpeg->string());
    const std::string output_text = output.string();
    if (!valid_utf8(output_text))
        return error(
            fmt::format("Output path is not valid UTF-8: {}", utils::to_valid_utf8(output_text)));
    const std::vector<std::string> args = {"-f", "f32le", "-ar", std::to_string(sample_rate), "-ac",
                                           std::to_string(channels), "-i", "pipe:0", "-c:a", "aac",
                                           // The native encoder's default search costs
                                           // several seconds of a core for 30 s of audio.
                                           "-aac_coder", "fast", "-b:a", "192k", "-profile:a",
                                           "aac_low", "-movflags", "+faststart", "-f", "mp4",
                                           output_text};
    logging::debug(kModule, "FFmpeg command: {} {}", ffmpeg->string(), debug_form(args));
    auto run = ffmpeg::run(*ffmpeg, args, samples, timeout);
    if (!run) return error(run.error());
    logging::debug(kModule, "FFmpeg process exited with status: {}", run->status);
    if (run->success) return {};
    auto stderr_text = utils::to_valid_utf8(run->stderr_text);
    logging::error(kModule, "FFmpeg process failed with status: {}", run->status);
    logging::error(kModule, "FFmpeg stderr: {}", stderr_text);
    return error(fmt::format("FFmpeg process failed with status: {}", run->status));
}

Result<std::vector<std::uint8_t>> read_audio_file(std::string_view path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec) return error(fmt::format("Invalid audio file path: {}", ec.message()));
    if (!paths::resolve(paths::BaseDirectory::Home))
        return error("Cannot determine home directory for path validation");
    // Only the recordings folder is handed out, not the whole home folder.
    auto allowed = std::filesystem::canonical(get_default_recordings_folder(), ec);
    if (ec || !inside(resolved, allowed)) return error("Audio file path outside allowed directory");
    auto status = std::filesystem::status(resolved, ec);
    if (ec) return error(fmt::format("Failed to read audio file metadata: {}", ec.message()));
    if (!std::filesystem::is_regular_file(status))
        return error("Failed to read audio file metadata: not a regular file");
    auto size = std::filesystem::file_size(resolved, ec);
    if (ec) return error(fmt::format("Failed to read audio file metadata: {}", ec.message()));
    if (size > kMaxAudioFileBytes)
        return error(
            fmt::format("Audio file too large ({} bytes, max {})", size, kMaxAudioFileBytes));
    std::ifstream file(resolved, std::ios::binary);
    std::vector<std::uint8_t> bytes(size);
    if (!file ||
        !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return error(fmt::format("Failed to read audio file: {}", std::strerror(errno)));
    return bytes;
}

void register_audio_file_commands(ipc::CommandTable& table) {
    table.add_sync("read_audio_file", {"filePath"},
                   [](std::string path) { return read_audio_file(path); });
}

}  // namespace audio
