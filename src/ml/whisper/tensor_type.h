#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ml/gguf/blocks.h"
#include "ml/gguf/tensor_type.h"

namespace ml::whisper {

// Whisper model files store tensors in the same ggml types, with the same type numbers.
using TensorType = ml::gguf::TensorType;
using ml::fp16_to_fp32;
using ml::fp32_to_fp16;

// Empty for a type number Whisper model files do not use (the k-quants and bf16 among them).
std::optional<TensorType> tensor_type_from_id(int32_t id);

inline std::string_view tensor_type_name(TensorType type) {
    return ml::gguf::type_name(type);
}

// Values per block (1 for the plain float types) and bytes per block.
inline int64_t block_values(TensorType type) {
    return static_cast<int64_t>(ml::gguf::traits(type).block_elements);
}
inline int64_t block_bytes(TensorType type) {
    return static_cast<int64_t>(ml::gguf::traits(type).block_bytes);
}

// Bytes of one row of `n` values; Requires: n is a multiple of block_values(type).
inline int64_t row_bytes(TensorType type, int64_t n) {
    return n / block_values(type) * block_bytes(type);
}

// Converts one row of `out.size()` values stored as `type` at `row` to float.
// Requires: out.size() is a multiple of block_values(type).
void dequantize_row(TensorType type, const std::byte* row, std::span<float> out);

}  // namespace ml::whisper
