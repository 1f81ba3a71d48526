/*
 * Expands stored weight rows into plain floats. dequantize_row works out the number of whole
 * blocks from the type's block size and hands the row to one loop per quantized format. Each loop
 * walks `nb` consecutive blocks, reads the block's half-precision scale (and, for some formats, a
 * minimum) and writes the block's elements to `dst` in order. Nothing is shared between calls.
 */
#include "ml/gguf/dequantize.h"

#include <cassert>
#include <cmath>
#include <vector>

#include "ml/gguf/blocks.h"

namespace ml::gguf {
namespace {

// Views the raw row as an array of the format's block struct, so blocks<B>(src)[i] is block i;
// `src` must hold whole blocks laid out as that struct.
template <class Block>
const Block* blocks(const void* src) {
    return static_cast<const Block*>(src);
}

// Each byte holds two 4-bit values: the low nibble goes to the first half of the block and the
// high nibble to the second half. Both are centred by subtracting 8. Example: byte 0x3A gives
// (10-8)·d = 2d at y[j] and (3-8)·d = -5d at y[j + kQK/2].
void dequant_q4_0(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i, y += kQK) {
        const auto& b = blocks<BlockQ4_0>(src)[i];
        const float d = fp16_to_fp32(b.d);
        for (int j = 0; j < kQK / 2; ++j) {
            y[j] = ((b.qs[j] & 0x0F) - 8) * d;
            y[j + kQK / 2] = ((b.qs[j] >> 4) - 8) * d;
        }
    }
}

// Same nibble layout as Q4_0, but the nibbles stay unsigned (0..15) and the block's minimum `m` is
// added instead of an offset of 8.
void dequant_q4_1(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i, y += kQK) {
        const auto& b = blocks<BlockQ4_1>(src)[i];
        const float d = fp16_to_fp32(b.d), m = fp16_to_fp32(b.m);
        for (int j = 0; j < kQK / 2; ++j) {
            y[j] = (b.qs[j] & 0x0F) * d + m;
            y[j + kQK / 2] = (b.qs[j] >> 4) * d + m;
        }
    }
}

// Extends each Q4_0 nibble to 5 bits, giving values 0..31 that are centred by subtracting 16.
void dequant_q5_0(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i, y += kQK) {
        const auto& b = blocks<BlockQ5_0>(src)[i];
        const float d = fp16_to_fp32(b.d);
        uint32_t qh;
        // The 32 high bits are copied into an integer rather than read through a cast pointer, so
        // the byte array's alignment does not matter.
        std::memcpy(&qh, b.qh, 4);
        for (int j = 0; j < kQK / 2; ++j) {
            // h0 moves bit j of qh to bit 4 for element j; h1 takes bit j+16 for element j +
            // kQK/2. Example: j = 0 with qh bit 0 set gives h0 = 0x10, so a low nibble of 3
            // becomes 19 - 16 = 3.
            const uint8_t h0 = ((qh >> (j + 0)) << 4) & 0x10;
            const uint8_t h1 = ((qh >> (j + 12))) & 0x10;
            y[j] = (((b.qs[j] & 0x0F) | h0) - 16) * d;
            y[j + kQK / 2] = (((b.qs[j] >> 4) | h1) - 16) * d;
        }
    }
}

// The 5-bit values of Q5_0 kept unsigned, with the minimum `m` added instead of subtracting 16.
void dequant_q5_1(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i, y += kQK) {
        const auto& b = blocks<BlockQ5_1>(src)[i];
        const float d = fp16_to_fp32(b.d), m = fp16_to_fp32(b.m);
        uint32_t qh;
        std::memcpy(&qh, b.qh, 4);
        for (int j = 0; j < kQK / 2; ++j) {
            const uint8_t h0 = ((qh >> (j + 0)) << 4) & 0x10;
            const uint8_t h1 = ((qh >> (j + 12))) & 0x10;
            y[j] = ((b.qs[j] & 0x0F) | h0) * d + m;
            y[j + kQK / 2] = ((b.qs[j] >> 4) | h1) * d + m;
        }
    }
}

// One signed byte per element times the block scale; there are no nibbles or offsets.
void dequant_q8_0(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i, y += kQK) {
        const auto& b = blocks<BlockQ8_0>(src)[i];
        const float d = fp16_to_fp32(b.d);
        for (int j = 0; j < kQK; ++j) y[j] = b.qs[j] * d;
    }
}

// Each 128 outputs use 32 bytes of `q`, read four times at shifts 0, 2, 4, 6. Each pass yields 16
// values from q[0..15] and 16 from q[16..31], and each of those 16-value groups takes its own
// scale byte.
void dequant_q2_k(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i) {
        const auto& b = blocks<BlockQ2_K>(src)[i];
        const float d = fp16_to_fp32(b.d), min = fp16_to_fp32(b.dmin);
        const uint8_t* q = b.qs;
        int is = 0;
        for (int n = 0; n < kQKK; n += 128) {
            int shift = 0;
            for (int j = 0; j < 4; ++j) {
                uint8_t sc = b.scales[is++];
                // The low nibble of the scale byte scales the 2-bit value (0..3) and the high
                // nibble scales the subtracted minimum.
                float dl = d * (sc & 0xF), ml = min * (sc >> 4);
                for (int l = 0; l < 16; ++l) *y++ = dl * ((int8_t)((q[l] >> shift) & 3)) - ml;
                sc = b.scales[is++];
                dl = d * (sc & 0xF), ml = min * (sc >> 4);
                for (int l = 0; l < 16; ++l) *y++ = dl * ((int8_t)((q[l + 16] >> shift) & 3)) - ml;
                shift += 2;
            }
            q += 32;
        }
    }
}

// A 2-bit low part from `qs` plus one hmask bit per element give values in -4..3. The 16 sub-block
// scales are unpacked from their packed bytes and centred by subtracting 32.
void dequant_q3_k(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i) {
        const auto& b = blocks<BlockQ3_K>(src)[i];
        const float d_all = fp16_to_fp32(b.d);
        int8_t scales[16];
        unpack_q3_k_scales(b.scales, scales);
        const uint8_t* q = b.qs;
        const uint8_t* hm = b.hmask;
        // `m` is not reset per 128 outputs: it moves through hmask bits 0..7 across the whole
        // super-block, while `hm` stays at the same 32 bytes.
        uint8_t m = 1;
        int is = 0;
        for (int n = 0; n < kQKK; n += 128) {
            int shift = 0;
            for (int j = 0; j < 4; ++j) {
                float dl = d_all * (scales[is++] - 32);
                for (int l = 0; l < 16; ++l)
                    *y++ = dl * ((int8_t)((q[l + 0] >> shift) & 3) - ((hm[l + 0] & m) ? 0 : 4));
                dl = d_all * (scales[is++] - 32);
                for (int l = 0; l < 16; ++l)
                    *y++ = dl * ((int8_t)((q[l + 16] >> shift) & 3) - ((hm[l + 16] & m) ? 0 : 4));
                shift += 2;
                m <<= 1;
            }
            q += 32;
        }
    }
}

// Each 64 outputs use 32 bytes: the low nibbles get scale/min pair `is` and the high nibbles get
// pair `is`+1, both from scale_min_k4.
void dequant_q4_k(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i) {
        const auto& b = blocks<BlockQ4_K>(src)[i];
        const float d = fp16_to_fp32(b.d), min = fp16_to_fp32(b.dmin);
        const uint8_t* q = b.qs;
        int is = 0;
        for (int j = 0; j < kQKK; j += 64) {
            uint8_t sc, m;
            scale_min_k4(is + 0, b.scales, sc, m);
            const float d1 = d * sc, m1 = min * m;
            scale_min_k4(is + 1, b.scales, sc, m);
            const float d2 = d * sc, m2 = min * m;
            for (int l = 0; l < 32; ++l) *y++ = d1 * (q[l] & 0xF) - m1;
            for (int l = 0; l < 32; ++l) *y++ = d2 * (q[l] >> 4) - m2;
            q += 32;
            is += 2;
        }
    }
}

// Q4_K nibbles plus a fifth bit from `qh`. `qh` is not advanced; the bit masks move instead.
void dequant_q5_k(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i) {
        const auto& b = blocks<BlockQ5_K>(src)[i];
        const float d = fp16_to_fp32(b.d), min = fp16_to_fp32(b.dmin);
        const uint8_t* ql = b.qs;
        const uint8_t* qh = b.qh;
        int is = 0;
        // For the n-th 64-value chunk, u1 and u2 select qh bits 2n and 2n+1, which add 16 to the
        // low- and high-nibble values.
        uint8_t u1 = 1, u2 = 2;
        for (int j = 0; j < kQKK; j += 64) {
            uint8_t sc, m;
            scale_min_k4(is + 0, b.scales, sc, m);
            const float d1 = d * sc, m1 = min * m;
            scale_min_k4(is + 1, b.scales, sc, m);
            const float d2 = d * sc, m2 = min * m;
            for (int l = 0; l < 32; ++l) *y++ = d1 * ((ql[l] & 0xF) + (qh[l] & u1 ? 16 : 0)) - m1;
            for (int l = 0; l < 32; ++l) *y++ = d2 * ((ql[l] >> 4) + (qh[l] & u2 ? 16 : 0)) - m2;
            ql += 32;
            is += 2;
            u1 <<= 2;
            u2 <<= 2;
        }
    }
}

// Each 128 outputs take 64 `ql` bytes, 32 `qh` bytes and 8 signed scales. Each element's 6-bit
// value (0..63) is centred by subtracting 32.
void dequant_q6_k(const void* src, float* y, size_t nb) {
    for (size_t i = 0; i < nb; ++i) {
        const auto& b = blocks<BlockQ6_K>(src)[i];
        const float d = fp16_to_fp32(b.d);
        const uint8_t* ql = b.ql;
        const uint8_t* qh = b.qh;
        const int8_t* sc = b.scales;
        for (int n = 0; n < kQKK; n += 128) {
            for (int l = 0; l < 32; ++l) {
                int is = l / 16;
                // q1..q4 land at offsets 0, 32, 64 and 96. They combine the low and high nibbles
                // of ql[l] and ql[l+32] with qh bit pairs 0-1, 2-3, 4-5 and 6-7. is = l/16 gives
                // each 16 outputs their own scale.
                const int8_t q1 = (int8_t)((ql[l + 0] & 0xF) | (((qh[l] >> 0) & 3) << 4)) - 32;
                const int8_t q2 = (int8_t)((ql[l + 32] & 0xF) | (((qh[l] >> 2) & 3) << 4)) - 32;
                const int8_t q3 = (int8_t)((ql[l + 0] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32;
                const int8_t q4 = (int8_t)((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32;
                y[l + 0] = d * sc[is + 0] * q1;
                y[l + 32] = d * sc[is + 2] * q2;
                y[l + 64] = d * sc[is + 4] * q3;
                y[l + 96] = d * sc[is + 6] * q4;
            }
            y += 128;
            ql += 64;
            qh += 32;
            sc += 8;
        }
    }
}

}  // namespace

void dequantize_row(TensorType type, const void* src, float* dst, size_t n) {
    // Integer division: for the block formats, values past the last whole block are not written.
    const size_t nb = n / traits(type).block_elements;
    switch (type) {
        case TensorType::F32:
            // The float types are copied or converted value by value and do not use `nb`.
            std::memcpy(dst, src, n * sizeof(float));
            return;
        case TensorType::F16: {
            auto* h = static_cast<const uint16_t*>(src);
            for (size_t i = 0; i < n; ++i) dst[i] = fp16_to_fp32(h[i]);
            return;
        }
        case TensorType::BF16: {
            auto* h = static_cast<const uint16_t*>(src);
            for (size_t i = 0; i < n; ++i) dst[i] = bf16_to_fp32(h[i]);
            return;
        }
        case TensorType::Q4_0:
            return dequant_q4_0(src, dst, nb);
        case TensorType::Q4_1:
            return dequant_q4_1(src, dst, nb);
        case TensorType::Q5_0:
            return dequant_q5_0(src, dst, nb);
        case TensorType::Q5_1:
            return dequant_q5_1(src, dst, nb);
        case TensorType::Q8_0:
            return dequant_q8_0(src, dst, nb);
        case TensorType::Q2_K:
            return dequant_q2_k(src, dst, nb);
        case TensorType::Q3_K:
            return dequant_q3_k(src, dst, nb);
        case TensorType::Q4_K:
            return dequant_q4_k(src, dst, nb);
        case TensorType::Q5_K:
            return dequant_q5_k(src, dst, nb);
        case TensorType::Q6_K:
            return dequant_q6_k(src, dst, nb);
        // These types have no expansion here and fall through to the assert; with NDEBUG the call
        // returns and leaves `dst` unwritten.
        case TensorType::Q8_1:
        case TensorType::Q8_K:
            break;
    }
    assert(false && "dequantize_row: unsupported type");
}

}  // namespace ml::gguf
