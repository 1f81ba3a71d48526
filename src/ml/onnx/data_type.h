#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

template <class T>
struct DataTypeOf;
template <> struct DataTypeOf<float> { static constexpr DataType value = DataType::Float; };
template <> struct DataTypeOf<double> { static constexpr DataType value = DataType::Double; };
template <> struct DataTypeOf<int8_t> { static constexpr DataType value = DataType::Int8; };
template <> struct DataTypeOf<uint8_t> { static constexpr DataType value = DataType::UInt8; };
template <> struct DataTypeOf<int16_t> { static constexpr DataType value = DataType::Int16; };
template <> struct DataTypeOf<uint16_t> { static constexpr DataType value = DataType::UInt16; };
template <> struct DataTypeOf<int32_t> { static constexpr DataType value = DataType::Int32; };
template <> struct DataTypeOf<uint32_t> { static constexpr DataType value = DataType::UInt32; };
template <> struct DataTypeOf<int64_t> { static constexpr DataType value = DataType::Int64; };
template <> struct DataTypeOf<uint64_t> { static constexpr DataType value = DataType::UInt64; };
template <> struct DataTypeOf<bool> { static constexpr DataType value = DataType::Bool; };
template <> struct DataTypeOf<Half> { static constexpr DataType value = DataType::Float16; };
template <> struct DataTypeOf<BFloat16> { static constexpr DataType value = DataType::BFloat16; };

template <class T>
inline constexpr DataType data_type_of = DataTypeOf<T>::value;

}  // namespace ml::onnx
