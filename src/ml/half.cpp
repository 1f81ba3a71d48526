/*
 * Converts between IEEE binary32 and binary16 bit patterns: half to float through a table of all
 * 65536 patterns filled during static initialisation, float to half by integer arithmetic rounding
 * to nearest even.
 */
#include "ml/half.h"

#include <vector>

namespace ml {
namespace detail {
namespace {

float half_bits_to_float(uint16_t h) {
    uint32_t sign = uint32_t{h & 0x8000u} << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts until the implicit bit 0x400 appears: h = 0x0001 takes ten shifts, e = 9,
            // biased exponent 103, value 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | (uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

const float* build_table() {
    static std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (uint32_t i = 0; i < 65536; ++i) t[i] = half_bits_to_float(static_cast<uint16_t>(i));
        return t;
    }();
    return table.data();
}

}  // namespace

const float* const fp16_table = build_table();

}  // namespace detail

uint16_t fp32_to_fp16(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    uint32_t sign = (x >> 16) & 0x8000u;
    uint32_t abs = x & 0x7fffffffu;
    if (abs > 0x7f800000u) return static_cast<uint16_t>(sign | 0x7e00u);   // NaN
    // 0x477ff000 is 65520, halfway above the largest half 65504; the tie rounds to even, up, so it
    // becomes infinity.
    if (abs >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // overflow to inf
    if (abs < 0x38800000u) {  // subnormal or zero in half precision
        // Below 2^-25, half the smallest subnormal, the result is signed zero.
        if (abs < 0x33000000u) return static_cast<uint16_t>(sign);
        uint32_t exponent = abs >> 23;
        uint32_t mantissa = (abs & 0x7fffffu) | 0x800000u;
        uint32_t shift = 126 - exponent;  // 14 + (113 - exponent)
        uint32_t half = mantissa >> shift;
        uint32_t rest = mantissa & ((1u << shift) - 1);
        uint32_t midpoint = 1u << (shift - 1);
        if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    // Keeps the top 10 mantissa bits and rebiases the exponent by 112 (127 - 15); a rounding carry
    // runs into the exponent field.
    uint32_t half = ((abs >> 13) - (112u << 10));
    uint32_t rest = abs & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
}

}  // namespace ml
