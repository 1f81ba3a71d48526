#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ml::whisper {

// Storage types of tensors in ggml model files, with their on-disk type numbers.
enum class TensorType : int32_t {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
};

// Empty for a type number this engine does not read.
std::optional<TensorType> tensor_type_from_id(int32_t id);
std::string_view tensor_type_name(TensorType type);

// Values per block (1 for the plain float types) and bytes per block.
int64_t block_values(TensorType type);
int64_t block_bytes(TensorType type);

// Bytes of one row of `n` values; Requires: n is a multiple of block_values(type).
inline int64_t row_bytes(TensorType type, int64_t n) {
    return n / block_values(type) * block_bytes(type);
}

float fp16_to_fp32(uint16_t half);
uint16_t fp32_to_fp16(float value);

// Converts one row of `out.size()` values stored as `type` at `row` to float.
// Requires: out.size() is a multiple of block_values(type).
void dequantize_row(TensorType type, const std::byte* row, std::span<float> out);

}  // namespace ml::whisper
