#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace ml::onnx {

// Element types of tensors, numbered as in ONNX's TensorProto.DataType.
enum class DataType : int32_t {
    Undefined = 0,
    Float = 1,
    UInt8 = 2,
    Int8 = 3,
    UInt16 = 4,
    Int16 = 5,
    Int32 = 6,
    Int64 = 7,
    String = 8,
    Bool = 9,
    Float16 = 10,
    Double = 11,
    UInt32 = 12,
    UInt64 = 13,
    BFloat16 = 16,
};

// IEEE half and bfloat16 values, stored as their bits.
struct Half {
    uint16_t bits;
};
struct BFloat16 {
    uint16_t bits;
};

// Bytes per element; 0 for String and Undefined, which tensors do not hold.
std::size_t element_size(DataType type);
// The ONNX spelling, "float", "int64", ...; "undefined" for unknown numbers.
std::string_view to_string(DataType type);
// True for the types a Tensor can hold.
bool is_supported(DataType type);

float half_to_float(Half value);
Half float_to_half(float value);  // rounds to nearest even
float bfloat16_to_float(BFloat16 value);
BFloat16 float_to_bfloat16(float value);  // rounds to nearest even

// The element type of a C++ type; fails to compile for types tensors do not hold.
template <class T>
constexpr DataType data_type_for() {
    if constexpr (std::is_same_v<T, float>)
        return DataType::Float;
    else if constexpr (std::is_same_v<T, double>)
        return DataType::Double;
    else if constexpr (std::is_same_v<T, int8_t>)
        return DataType::Int8;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return DataType::UInt8;
    else if constexpr (std::is_same_v<T, int16_t>)
        return DataType::Int16;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return DataType::UInt16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return DataType::Int32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return DataType::UInt32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return DataType::Int64;
    else if constexpr (std::is_same_v<T, uint64_t>)
        return DataType::UInt64;
    else if constexpr (std::is_same_v<T, bool>)
        return DataType::Bool;
    else if constexpr (std::is_same_v<T, Half>)
        return DataType::Float16;
    else if constexpr (std::is_same_v<T, BFloat16>)
        return DataType::BFloat16;
    else
        static_assert(sizeof(T) == 0, "not a tensor element type");
}

template <class T>
inline constexpr DataType data_type_of = data_type_for<T>();

}  // namespace ml::onnx
