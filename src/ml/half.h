#pragma once

#include <cstdint>
#include <cstring>

// Conversions between float and the two 16-bit float formats the model files store: IEEE half
// (fp16) and bfloat16. Thread-safety: any thread.
namespace ml {

namespace detail {
extern const float* const fp16_table;  // all 65536 half values as float
}

inline float fp16_to_fp32(uint16_t h) {
    return detail::fp16_table[h];
}

// Round to nearest even, as the F16C conversion does; NaN stays a quiet NaN, overflow gives
// infinity.
uint16_t fp32_to_fp16(float f);

inline float bf16_to_fp32(uint16_t h) {
    uint32_t bits = uint32_t{h} << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Round to nearest even; NaN stays a quiet NaN.
inline uint16_t fp32_to_bf16(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    if ((u & 0x7fffffff) > 0x7f800000) return static_cast<uint16_t>((u >> 16) | 64);
    return static_cast<uint16_t>((u + (0x7fff + ((u >> 16) & 1))) >> 16);
}

}  // namespace ml
