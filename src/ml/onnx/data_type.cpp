/*
 * Maps each DataType to its width in bytes and its ONNX spelling through switches with one case
 * per enumerator, defines a type as supported exactly when its width is nonzero, and converts Half
 * and BFloat16 by passing their raw 16 bits to the ml half-precision helpers.
 */
#include "ml/onnx/data_type.h"

#include <bit>
#include <cmath>

#include "ml/half.h"

namespace ml::onnx {

// A width of zero doubles as "not held by tensors", and is_supported relies on it, so a new
// enumerator needs a nonzero case here before tensors can hold it.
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
    // Reached only for a value outside the enumerators, such as static_cast<DataType>(14); it
    // counts as unsupported.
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
    // Out-of-range values, as above, print the same as Undefined.
    return "undefined";
}

bool is_supported(DataType type) {
    return element_size(type) != 0;
}

// Only the stored bits are passed on; rounding in the reverse direction is done by the helper, not
// here.
float half_to_float(Half value) {
    return ml::fp16_to_fp32(value.bits);
}

Half float_to_half(float value) {
    return {ml::fp32_to_fp16(value)};
}

float bfloat16_to_float(BFloat16 value) {
    return ml::bf16_to_fp32(value.bits);
}

BFloat16 float_to_bfloat16(float value) {
    return {ml::fp32_to_bf16(value)};
}

}  // namespace ml::onnx
