#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ml/whisper/tensor_type.h"

namespace ml::whisper {
class Context;
}

// Reference data of the Whisper fixtures folder, for tests and the benchmark.
namespace ml::whisper::testing {

// The whisper folder of the shared fixtures; empty when it is not there.
std::optional<std::filesystem::path> fixture_dir();
std::vector<std::byte> read_bytes(const std::filesystem::path& path);
std::vector<float> read_f32(const std::filesystem::path& path);

// Sizes of a random-weight model; the vocabulary and filters come from a header file. The
// real tiny is {384, 6, 4}, base {512, 8, 6}.
struct RandomDims {
    int n_state, n_head, n_layer;
    TensorType matrices = TensorType::F16;  // F16, F32 or Q5_0
};
inline constexpr RandomDims kRandomTiny{384, 6, 4};
inline constexpr RandomDims kRandomBase{512, 8, 6};

// A whole model file: normal(0, 0.05) weights (seeded, so a seed always gives the same model)
// after the header, filters and vocabulary of `header_file`, a model file without tensors such
// as the fixtures' for-tests files; n_vocab is the file's. Empty when the file cannot be read.
std::vector<std::byte> random_model_bytes(const std::filesystem::path& header_file,
                                          const RandomDims& dims, uint32_t seed = 1);
// The same over the fixtures' multilingual tiny header; empty when the fixtures are not there.
std::vector<std::byte> random_model_bytes(const RandomDims& dims, uint32_t seed = 1);

// random_model_bytes() loaded. Null when the file cannot be read.
std::unique_ptr<Context> random_model(const std::filesystem::path& header_file,
                                      const RandomDims& dims);

}  // namespace ml::whisper::testing
