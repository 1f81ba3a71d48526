#include "ml/onnx/data_type.h"

#include <bit>
#include <cmath>

namespace ml::onnx {

std::size_t element_size(DataType type) {
    switch (type) {
        case DataType::Float:
            return 4;
        case DataType::UInt8:
            return 1;
        case DataType::Int8:
            return 1;
        case DataType::UInt16:
            return 2;
        case DataType::Int16:
            return 2;
        case DataType::Int32:
            return 4;
        case DataType::Int64:
            return 8;
        case DataType::Bool:
            return 1;
        case DataType::Float16:
            return 2;
        case DataType::Double:
            return 8;
        case DataType::UInt32:
            return 4;
        case DataType::UInt64:
            return 8;
        case DataType::BFloat16:
            return 2;
        case DataType::String:
        case DataType::Undefined:
            return 0;
    }
    return 0;
}

std::string_view to_string(DataType type) {
    switch (type) {
        case DataType::Float:
            return "float";
        case DataType::UInt8:
            return "uint8";
        case DataType::Int8:
            return "int8";
        case DataType::UInt16:
            return "uint16";
        case DataType::Int16:
            return "int16";
        case DataType::Int32:
            return "int32";
        case DataType::Int64:
            return "int64";
        case DataType::String:
            return "string";
        case DataType::Bool:
            return "bool";
        case DataType::Float16:
            return "float16";
        case DataType::Double:
            return "double";
        case DataType::UInt32:
            return "uint32";
        case DataType::UInt64:
            return "uint64";
        case DataType::BFloat16:
            return "bfloat16";
        case DataType::Undefined:
            return "undefined";
    }
    return "undefined";
}

bool is_supported(DataType type) {
    return element_size(type) != 0;
}

float half_to_float(Half value) {
    const uint32_t sign = static_cast<uint32_t>(value.bits & 0x8000u) << 16;
    const uint32_t exponent = (value.bits >> 10) & 0x1fu;
    uint32_t mantissa = value.bits & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise into a float.
        int shift = 0;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            ++shift;
        }
        mantissa &= 0x3ffu;
        bits = sign | (static_cast<uint32_t>(113 - shift) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

Half float_to_half(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) {  // inf or NaN
        const uint16_t nan_bit = magnitude > 0x7f800000u ? 0x200 : 0;
        return {static_cast<uint16_t>(sign | 0x7c00u | nan_bit)};
    }
    if (magnitude >= 0x477ff000u) return {static_cast<uint16_t>(sign | 0x7c00u)};  // overflow
    if (magnitude < 0x38800000u) {
        // Result is subnormal or zero: scale into the half's subnormal step and round.
        const float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;  // 2^24
        const auto rounded = static_cast<uint16_t>(std::nearbyint(scaled));
        return {static_cast<uint16_t>(sign | rounded)};
    }
    const uint32_t rounding = 0xfffu + ((magnitude >> 13) & 1u);
    const uint32_t adjusted = magnitude - (112u << 23) + rounding;
    return {static_cast<uint16_t>(sign | (adjusted >> 13))};
}

float bfloat16_to_float(BFloat16 value) {
    return std::bit_cast<float>(static_cast<uint32_t>(value.bits) << 16);
}

BFloat16 float_to_bfloat16(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    if (std::isnan(value)) return {static_cast<uint16_t>((bits >> 16) | 0x40u)};
    const uint32_t rounding = 0x7fffu + ((bits >> 16) & 1u);
    return {static_cast<uint16_t>((bits + rounding) >> 16)};
}

}  // namespace ml::onnx
