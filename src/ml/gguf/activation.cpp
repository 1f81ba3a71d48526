#include "ml/gguf/activation.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "ml/gguf/blocks.h"

namespace ml::gguf {
namespace {

// Round half to even, as the vector rounding instruction does.
inline int round_even(float v) {
    return static_cast<int>(std::nearbyint(v));
}

// Q8_K's rounding: add 1.5·2^23 and read the low mantissa bits.
inline int nearest_int(float v) {
    float shifted = v + 12582912.f;
    int32_t bits;
    std::memcpy(&bits, &shifted, 4);
    return (bits & 0x007fffff) - 0x00400000;
}

template <class Block>
float quantize_block_8(const float* x, Block& out) {
    float amax = 0.0f;
    for (int j = 0; j < kQK; ++j) amax = std::max(amax, std::fabs(x[j]));
    const float d = amax / 127.f;
    const float id = amax != 0.0f ? 127.f / amax : 0.0f;
    out.d = fp32_to_fp16(d);
    int sum = 0;
    for (int j = 0; j < kQK; ++j) {
        out.qs[j] = static_cast<int8_t>(round_even(x[j] * id));
        sum += out.qs[j];
    }
    return d * static_cast<float>(sum);
}

void quantize_q8_k(const float* x, BlockQ8_K* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i, x += kQKK) {
        float max = 0, amax = 0;
        for (int j = 0; j < kQKK; ++j) {
            float ax = std::fabs(x[j]);
            if (ax > amax) {
                amax = ax;
                max = x[j];
            }
        }
        if (amax == 0.0f) {
            y[i].d = 0;
            std::memset(y[i].qs, 0, sizeof(y[i].qs));
            std::memset(y[i].bsums, 0, sizeof(y[i].bsums));
            continue;
        }
        const float iscale = -127.f / max;
        for (int j = 0; j < kQKK; ++j) {
            int v = nearest_int(iscale * x[j]);
            y[i].qs[j] = static_cast<int8_t>(std::min(127, v));
        }
        for (int j = 0; j < kQKK / 16; ++j) {
            int sum = 0;
            for (int k = 0; k < 16; ++k) sum += y[i].qs[j * 16 + k];
            y[i].bsums[j] = static_cast<int16_t>(sum);
        }
        y[i].d = 1 / iscale;
    }
}

}  // namespace

void quantize_activation(TensorType type, const float* x, void* dst, size_t n) {
    switch (type) {
        case TensorType::F32:
            std::memcpy(dst, x, n * sizeof(float));
            return;
        case TensorType::F16: {
            auto* h = static_cast<uint16_t*>(dst);
            for (size_t i = 0; i < n; ++i) h[i] = fp32_to_fp16(x[i]);
            return;
        }
        case TensorType::BF16: {
            auto* h = static_cast<uint16_t*>(dst);
            for (size_t i = 0; i < n; ++i) h[i] = fp32_to_bf16(x[i]);
            return;
        }
        case TensorType::Q8_0: {
            auto* y = static_cast<BlockQ8_0*>(dst);
            for (size_t i = 0; i < n / kQK; ++i) quantize_block_8(x + i * kQK, y[i]);
            return;
        }
        case TensorType::Q8_1: {
            auto* y = static_cast<BlockQ8_1*>(dst);
            for (size_t i = 0; i < n / kQK; ++i)
                y[i].s = fp32_to_fp16(quantize_block_8(x + i * kQK, y[i]));
            return;
        }
        case TensorType::Q8_K:
            return quantize_q8_k(x, static_cast<BlockQ8_K*>(dst), n / kQKK);
        default:
            break;
    }
    assert(false && "quantize_activation: not an activation type");
}

void to_tile_q8_k(const void* src, void* dst, size_t n) {
    const auto* x = static_cast<const BlockQ8_K*>(src);
    auto* y = static_cast<TileBlockQ8_K*>(dst);
    for (size_t i = 0; i < n / kQKK; ++i) {
        // chunk k of eight values of each 32 goes to bytes 64k+8s.. (s the 32-value group)
        for (int s = 0; s < kQKK / 32; ++s)
            for (int k = 0; k < 4; ++k)
                std::memcpy(y[i].qs + 64 * k + 8 * s, x[i].qs + 32 * s + 8 * k, 8);
        for (int g = 0; g < kQKK / 16; ++g) y[i].bsums[g] = x[i].d * float(x[i].bsums[g]);
        y[i].d = x[i].d;
    }
}

}  // namespace ml::gguf
