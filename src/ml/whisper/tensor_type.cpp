#include "ml/whisper/tensor_type.h"

#include <bit>
#include <cstring>

namespace ml::whisper {
namespace {

uint16_t load_u16(const std::byte* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t load_u32(const std::byte* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

std::optional<TensorType> tensor_type_from_id(int32_t id) {
    switch (id) {
        case 0:
            return TensorType::F32;
        case 1:
            return TensorType::F16;
        case 2:
            return TensorType::Q4_0;
        case 3:
            return TensorType::Q4_1;
        case 6:
            return TensorType::Q5_0;
        case 7:
            return TensorType::Q5_1;
        case 8:
            return TensorType::Q8_0;
        default:
            return std::nullopt;
    }
}

std::string_view tensor_type_name(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return "f32";
        case TensorType::F16:
            return "f16";
        case TensorType::Q4_0:
            return "q4_0";
        case TensorType::Q4_1:
            return "q4_1";
        case TensorType::Q5_0:
            return "q5_0";
        case TensorType::Q5_1:
            return "q5_1";
        case TensorType::Q8_0:
            return "q8_0";
    }
    return "?";
}

int64_t block_values(TensorType type) {
    return type == TensorType::F32 || type == TensorType::F16 ? 1 : 32;
}

int64_t block_bytes(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return 4;
        case TensorType::F16:
            return 2;
        case TensorType::Q4_0:
            return 18;  // f16 d, 16 bytes of nibbles
        case TensorType::Q4_1:
            return 20;  // f16 d, f16 m, 16 bytes of nibbles
        case TensorType::Q5_0:
            return 22;  // f16 d, u32 high bits, 16 bytes of nibbles
        case TensorType::Q5_1:
            return 24;  // f16 d, f16 m, u32 high bits, 16 bytes of nibbles
        case TensorType::Q8_0:
            return 34;  // f16 d, 32 int8
    }
    return 0;
}

float fp16_to_fp32(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise into the f32 range.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400) == 0);
            bits = sign | static_cast<uint32_t>(127 - 15 - e) << 23 | (mantissa & 0x3ff) << 13;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7f800000u | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    return std::bit_cast<float>(bits);
}

uint16_t fp32_to_fp16(float value) {
    const uint32_t x = std::bit_cast<uint32_t>(value);
    const uint32_t sign = (x >> 16) & 0x8000;
    const uint32_t abs = x & 0x7fffffff;
    if (abs >= 0x7f800000)
        return static_cast<uint16_t>(sign | 0x7c00 | (abs > 0x7f800000 ? 0x200 : 0));
    if (abs >= 0x477ff000) return static_cast<uint16_t>(sign | 0x7c00);  // rounds to infinity
    if (abs < 0x38800000) {
        // Subnormal or zero: round to nearest even at 2^-24.
        const float scaled = std::bit_cast<float>(abs) * 16777216.0f;
        uint32_t m = static_cast<uint32_t>(scaled);
        const float rest = scaled - static_cast<float>(m);
        if (rest > 0.5f || (rest == 0.5f && (m & 1))) ++m;
        return static_cast<uint16_t>(sign | m);
    }
    uint32_t rounded = abs + 0xfff + ((abs >> 13) & 1);  // round to nearest even
    return static_cast<uint16_t>(sign | ((rounded - 0x38000000) >> 13));
}

void dequantize_row(TensorType type, const std::byte* row, std::span<float> out) {
    const size_t n = out.size();
    switch (type) {
        case TensorType::F32:
            std::memcpy(out.data(), row, n * 4);
            return;
        case TensorType::F16:
            for (size_t i = 0; i < n; ++i) out[i] = fp16_to_fp32(load_u16(row + 2 * i));
            return;
        default:
            break;
    }
    const int64_t bytes = block_bytes(type);
    for (size_t b = 0; b < n / 32; ++b) {
        const std::byte* block = row + b * bytes;
        float* y = out.data() + b * 32;
        const float d = fp16_to_fp32(load_u16(block));
        switch (type) {
            case TensorType::Q4_0: {
                const auto* qs = reinterpret_cast<const uint8_t*>(block + 2);
                for (int j = 0; j < 16; ++j) {
                    y[j] = static_cast<float>((qs[j] & 15) - 8) * d;
                    y[j + 16] = static_cast<float>((qs[j] >> 4) - 8) * d;
                }
                break;
            }
            case TensorType::Q4_1: {
                const float m = fp16_to_fp32(load_u16(block + 2));
                const auto* qs = reinterpret_cast<const uint8_t*>(block + 4);
                for (int j = 0; j < 16; ++j) {
                    y[j] = static_cast<float>(qs[j] & 15) * d + m;
                    y[j + 16] = static_cast<float>(qs[j] >> 4) * d + m;
                }
                break;
            }
            case TensorType::Q5_0: {
                const uint32_t qh = load_u32(block + 2);
                const auto* qs = reinterpret_cast<const uint8_t*>(block + 6);
                for (int j = 0; j < 16; ++j) {
                    const int lo = (qs[j] & 15) | static_cast<int>((qh >> j) & 1) << 4;
                    const int hi = (qs[j] >> 4) | static_cast<int>((qh >> (j + 16)) & 1) << 4;
                    y[j] = static_cast<float>(lo - 16) * d;
                    y[j + 16] = static_cast<float>(hi - 16) * d;
                }
                break;
            }
            case TensorType::Q5_1: {
                const float m = fp16_to_fp32(load_u16(block + 2));
                const uint32_t qh = load_u32(block + 4);
                const auto* qs = reinterpret_cast<const uint8_t*>(block + 8);
                for (int j = 0; j < 16; ++j) {
                    const int lo = (qs[j] & 15) | static_cast<int>((qh >> j) & 1) << 4;
                    const int hi = (qs[j] >> 4) | static_cast<int>((qh >> (j + 16)) & 1) << 4;
                    y[j] = static_cast<float>(lo) * d + m;
                    y[j + 16] = static_cast<float>(hi) * d + m;
                }
                break;
            }
            case TensorType::Q8_0: {
                const auto* qs = reinterpret_cast<const int8_t*>(block + 2);
                for (int j = 0; j < 32; ++j) y[j] = static_cast<float>(qs[j]) * d;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace ml::whisper
