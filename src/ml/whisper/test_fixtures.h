#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Reference data of the Whisper fixtures folder, for tests and the benchmark.
namespace ml::whisper::testing {

// The whisper folder of the shared fixtures; empty when it is not there.
std::optional<std::filesystem::path> fixture_dir();
std::vector<std::byte> read_bytes(const std::filesystem::path& path);
std::vector<float> read_f32(const std::filesystem::path& path);
// 16-bit PCM samples of a plain WAVE file as floats (sample / 32768).
std::vector<float> read_wav(const std::filesystem::path& path);

}  // namespace ml::whisper::testing
