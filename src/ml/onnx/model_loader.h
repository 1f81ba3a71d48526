#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "ml/onnx/graph.h"
#include "result.h"

namespace ml::onnx {

// Parses a serialised ModelProto; calls of the model's local functions are inlined. Errors:
// "parse model: ..." for bytes that are not a model, "load model: ..." for content this loader
// cannot hold (external data, string tensors).
[[nodiscard]] Result<Model> load_model(std::span<const std::byte> bytes);
// Maps and parses a model file. Weights are taken over from the parse, not copied; external
// data is mapped from files inside the model's folder (others are refused) and bounded by their
// size. Errors: "read model <path>: <cause>" or as above.
[[nodiscard]] Result<Model> load_model_file(const std::filesystem::path& path);
// Parses a serialised TensorProto (the .pb files of ONNX test data).
[[nodiscard]] Result<Tensor> load_tensor(std::span<const std::byte> bytes);

// Reads a whole file. Errors: "read <path>: <cause>".
[[nodiscard]] Result<std::vector<std::byte>> read_file_bytes(const std::filesystem::path& path);

}  // namespace ml::onnx
