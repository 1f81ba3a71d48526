#pragma once

#include <cstddef>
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

// Sizes of a random-weight model; the vocabulary and filters come from a header file.
struct RandomDims {
    int n_state, n_head, n_layer;
    TensorType matrices = TensorType::F16;  // F16, F32 or Q5_0
};

// A model with normal(0, 0.05) weights (seeded, so every call gives the same model) after the
// header, filters and vocabulary of `header_file`, a model file without tensors such as the
// fixtures' for-tests files; n_vocab is the file's. Null when the file cannot be read.
std::unique_ptr<Context> random_model(const std::filesystem::path& header_file,
                                      const RandomDims& dims);


}  // namespace ml::whisper::testing
