#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "ml/onnx/data_type.h"
#include "result.h"

// Turns a run-time element type into a template argument, so loops are typed and inlined.
namespace ml::onnx::ops {

// Calls f.template operator()<T>() for the floating types float and double.
template <class F>
Result<void> dispatch_float(DataType type, F&& f) {
    switch (type) {
        case DataType::Float:
            return f.template operator()<float>();
        case DataType::Double:
            return f.template operator()<double>();
        default:
            return error(fmt::format("unsupported element type {}", to_string(type)));
    }
}

// Signed types: floating and signed integers.
template <class F>
Result<void> dispatch_signed(DataType type, F&& f) {
    switch (type) {
        case DataType::Int8:
            return f.template operator()<int8_t>();
        case DataType::Int16:
            return f.template operator()<int16_t>();
        case DataType::Int32:
            return f.template operator()<int32_t>();
        case DataType::Int64:
            return f.template operator()<int64_t>();
        default:
            return dispatch_float(type, f);
    }
}

// Every numeric type (no bool, no 16-bit floats).
template <class F>
Result<void> dispatch_numeric(DataType type, F&& f) {
    switch (type) {
        case DataType::UInt8:
            return f.template operator()<uint8_t>();
        case DataType::UInt16:
            return f.template operator()<uint16_t>();
        case DataType::UInt32:
            return f.template operator()<uint32_t>();
        case DataType::UInt64:
            return f.template operator()<uint64_t>();
        default:
            return dispatch_signed(type, f);
    }
}

// Every type a tensor can hold, by element size only: for operators that move bytes.
template <class F>
Result<void> dispatch_any(DataType type, F&& f) {
    switch (type) {
        case DataType::Bool:
            return f.template operator()<bool>();
        case DataType::Float16:
            return f.template operator()<Half>();
        case DataType::BFloat16:
            return f.template operator()<BFloat16>();
        default:
            return dispatch_numeric(type, f);
    }
}

}  // namespace ml::onnx::ops
