#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ml::gguf {

// Tensor element types by their id in the file format.
enum class TensorType : uint32_t {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
    Q8_1 = 9,
    Q2_K = 10,
    Q3_K = 11,
    Q4_K = 12,
    Q5_K = 13,
    Q6_K = 14,
    Q8_K = 15,
    BF16 = 30,
};

// Block geometry of one type: `block_elements` values are stored in `block_bytes` bytes.
struct TypeTraits {
    TensorType type;
    std::string_view name;
    size_t block_elements;
    size_t block_bytes;
    // The type activations are converted to before a dot product with rows of this type.
    TensorType vec_dot_type;
};

// Traits of a type this engine reads; empty for an id it does not know.
std::optional<TypeTraits> type_traits(uint32_t id);
// Requires: `type` is known.
const TypeTraits& traits(TensorType type);
std::string_view type_name(TensorType type);

// Bytes of a row of `n` values. Requires: `n` is a multiple of the block size.
inline size_t row_bytes(TensorType type, size_t n) {
    const auto& t = traits(type);
    return n / t.block_elements * t.block_bytes;
}

}  // namespace ml::gguf
