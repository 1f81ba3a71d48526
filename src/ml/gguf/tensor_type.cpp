/*
 * Keeps one table of block geometry and dot-product partner type for each element type the engine
 * reads, and two lookups that scan it linearly: by raw file id, which gives empty for an unlisted
 * id, and by enum, which asserts the type is listed.
 */
#include "ml/gguf/tensor_type.h"

#include <array>
#include <cassert>

namespace ml::gguf {
namespace {

// Rows are sized from these entries: a q4_0 row of 4096 values takes 4096 / 32 * 18 = 2304 bytes.
constexpr std::array<TypeTraits, 15> kTraits{{
    {TensorType::F32, "f32", 1, 4, TensorType::F32},
    {TensorType::F16, "f16", 1, 2, TensorType::F16},
    {TensorType::Q4_0, "q4_0", 32, 18, TensorType::Q8_0},
    {TensorType::Q4_1, "q4_1", 32, 20, TensorType::Q8_1},
    {TensorType::Q5_0, "q5_0", 32, 22, TensorType::Q8_0},
    {TensorType::Q5_1, "q5_1", 32, 24, TensorType::Q8_1},
    {TensorType::Q8_0, "q8_0", 32, 34, TensorType::Q8_0},
    {TensorType::Q8_1, "q8_1", 32, 36, TensorType::Q8_1},
    {TensorType::Q2_K, "q2_K", 256, 84, TensorType::Q8_K},
    {TensorType::Q3_K, "q3_K", 256, 110, TensorType::Q8_K},
    {TensorType::Q4_K, "q4_K", 256, 144, TensorType::Q8_K},
    {TensorType::Q5_K, "q5_K", 256, 176, TensorType::Q8_K},
    {TensorType::Q6_K, "q6_K", 256, 210, TensorType::Q8_K},
    {TensorType::Q8_K, "q8_K", 256, 292, TensorType::Q8_K},
    {TensorType::BF16, "bf16", 1, 2, TensorType::BF16},
}};

}  // namespace

std::optional<TypeTraits> type_traits(uint32_t id) {
    for (const auto& t : kTraits)
        if (static_cast<uint32_t>(t.type) == id) return t;
    return std::nullopt;
}

const TypeTraits& traits(TensorType type) {
    for (const auto& t : kTraits)
        if (t.type == type) return t;
    assert(false && "unknown tensor type");
    // With assertions off, an unlisted type falls back to the first entry, f32.
    return kTraits[0];
}

std::string_view type_name(TensorType type) {
    return traits(type).name;
}

}  // namespace ml::gguf
