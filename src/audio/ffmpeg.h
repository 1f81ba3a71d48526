#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// The ffmpeg executable: where it is, and running it as a child with piped standard streams.
// Thread-safety: any thread.
namespace audio::ffmpeg {

// Looks for `murnavel-ffmpeg` beside the executable, `ffmpeg` on PATH, ~/.local/bin/ffmpeg and
// `ffmpeg` beside the executable; only regular executable files count.
std::optional<std::filesystem::path> find_ffmpeg_path_internal();

// The locator's answer, computed once per process (also when it is none).
const std::optional<std::filesystem::path>& ffmpeg_path();

struct ProcessOutput {
    bool success = false;  // exited with status 0
    std::string status;    // "exit status: N" or "signal: N"
    std::string stdout_text;
    std::string stderr_text;
};

// Runs `executable` with `args`, writes `input` to its standard input while draining its
// standard output and error, closes standard input and waits for the child. A child still
// running at `timeout` is killed and reaped. A child that stops reading gives a write error
// (EPIPE), never a SIGPIPE.
// Errors: "Failed to spawn FFmpeg process: {cause}", "Failed to write audio to FFmpeg: {cause}",
// "FFmpeg timed out after {n} s", "Failed waiting for FFmpeg: {cause}".
[[nodiscard]] Result<ProcessOutput> run(const std::filesystem::path& executable,
                                        const std::vector<std::string>& args,
                                        std::string_view input, std::chrono::milliseconds timeout);

}  // namespace audio::ffmpeg
