#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/forward.h"
#include "result.h"

// Audio files through the ffmpeg executable: encoding float samples to AAC in MP4, and handing a
// recording's bytes to the page.
// Thread-safety: any thread; the encoder blocks for the whole child run.
namespace audio {

// Time an encode of one checkpoint may take before the child is killed.
inline constexpr std::chrono::seconds kEncodeTimeout{120};
// Largest file read_audio_file hands out.
inline constexpr std::uintmax_t kMaxAudioFileBytes = 524288000;

// Encodes 32-bit little-endian float samples (interleaved) as AAC LC 192k in MP4, index first.
// Errors: "No audio data provided for encoding", "FFmpeg not found. Please install FFmpeg to
// save recordings.", "Output path is not valid UTF-8: {path}", the runner's errors,
// "FFmpeg process failed with status: {status}".
[[nodiscard]] Result<void> encode_single_audio(std::string_view samples, std::uint32_t sample_rate,
                                               std::uint16_t channels,
                                               const std::filesystem::path& output);
// The same with a given executable (none: not found) and time limit.
[[nodiscard]] Result<void> encode_single_audio_with(
    const std::optional<std::filesystem::path>& ffmpeg, std::string_view samples,
    std::uint32_t sample_rate, std::uint16_t channels, const std::filesystem::path& output,
    std::chrono::milliseconds timeout = kEncodeTimeout);

// The bytes of a regular file inside the recordings folder (links resolved, compared by whole
// components). Errors: "Invalid audio file path: {cause}", "Cannot determine home directory for
// path validation", "Audio file path outside allowed directory", "Failed to read audio file
// metadata: {cause}", "Audio file too large ({n} bytes, max 524288000)", "Failed to read audio
// file: {cause}".
[[nodiscard]] Result<std::vector<std::uint8_t>> read_audio_file(std::string_view path);

// Row of "read_audio_file" (argument `filePath`): the bytes as an array of numbers.
void register_audio_file_commands(ipc::CommandTable& table);

}  // namespace audio
