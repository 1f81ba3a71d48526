#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ml/whisper/tensor_type.h"

// Reference data of the Whisper fixtures folder, for tests and the benchmark.
namespace ml::whisper::testing {

// The whisper folder of the shared fixtures; empty when it is not there.
std::optional<std::filesystem::path> fixture_dir();
std::vector<std::byte> read_bytes(const std::filesystem::path& path);
std::vector<float> read_f32(const std::filesystem::path& path);
// 16-bit PCM samples of a plain WAVE file as floats (sample / 32768).
std::vector<float> read_wav(const std::filesystem::path& path);

// Model sizes for random-weight models: the real tiny is {384, 6, 4}, base {512, 8, 6}.
struct RandomModelDims {
    int n_state, n_head, n_layer;
    TensorType matrices = TensorType::F16;
};
inline constexpr RandomModelDims kRandomTiny{384, 6, 4};
inline constexpr RandomModelDims kRandomBase{512, 8, 6};

// A whole model file: the fixture's header, filters and vocabulary with random weights of
// these sizes. Empty when the fixtures are not there.
std::vector<std::byte> random_model_bytes(const RandomModelDims& dims, uint32_t seed = 1);

}  // namespace ml::whisper::testing
