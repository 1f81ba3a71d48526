#pragma once

#include <cstdint>
#include <cstring>

#include "ml/half.h"

// Stored block layouts of the quantised tensor types; the half-precision conversions are ml's.
// ref: the GGUF format's block definitions (ggml block_q4_0 ... block_q8_K).
namespace ml::gguf {

constexpr int kQK = 32;    // elements per block of the 32-element types
constexpr int kQKK = 256;  // elements per k-quant super-block

struct BlockQ4_0 {
    uint16_t d;
    uint8_t qs[kQK / 2];
};
struct BlockQ4_1 {
    uint16_t d;
    uint16_t m;
    uint8_t qs[kQK / 2];
};
struct BlockQ5_0 {
    uint16_t d;
    uint8_t qh[4];
    uint8_t qs[kQK / 2];
};
struct BlockQ5_1 {
    uint16_t d;
    uint16_t m;
    uint8_t qh[4];
    uint8_t qs[kQK / 2];
};
struct BlockQ8_0 {
    uint16_t d;
    int8_t qs[kQK];
};
struct BlockQ8_1 {
    uint16_t d;
    uint16_t s;
    int8_t qs[kQK];
};
struct BlockQ2_K {
    uint8_t scales[kQKK / 16];
    uint8_t qs[kQKK / 4];
    uint16_t d;
    uint16_t dmin;
};
struct BlockQ3_K {
    uint8_t hmask[kQKK / 8];
    uint8_t qs[kQKK / 4];
    uint8_t scales[12];
    uint16_t d;
};
struct BlockQ4_K {
    uint16_t d;
    uint16_t dmin;
    uint8_t scales[12];
    uint8_t qs[kQKK / 2];
};
struct BlockQ5_K {
    uint16_t d;
    uint16_t dmin;
    uint8_t scales[12];
    uint8_t qh[kQKK / 8];
    uint8_t qs[kQKK / 2];
};
struct BlockQ6_K {
    uint8_t ql[kQKK / 2];
    uint8_t qh[kQKK / 4];
    int8_t scales[kQKK / 16];
    uint16_t d;
};
struct BlockQ8_K {
    float d;
    int8_t qs[kQKK];
    int16_t bsums[kQKK / 16];
};

// A Q8_K block in the form the tile kernels stream: its values, its group sums times d as floats
// and d, each part on a 64-byte boundary. The values are in steps of 64: step k holds values
// 32s+8k..32s+8k+7 in bytes 64k+8s..64k+8s+7, for each 32-value group s.
struct TileBlockQ8_K {
    alignas(64) int8_t qs[kQKK];
    alignas(64) float bsums[kQKK / 16];
    float d;
};

// Two Q8_K blocks in the form the VNNI tile kernels stream: their 512 values as sixteen 32-value
// sub-blocks L (L < 8 the first block's), value 4k+j of sub-block L in byte 64k+4L+j, so that
// each dword lane of a 4-byte dot product sums one sub-block; and by sub-block lane: d, the sums
// of its values times d (all 32, and the halves 0..15 and 16..31), and the halves' sums as
// integers. A row of an odd number of blocks ends in a pair whose second block is all zeros.
struct PairedQ8_K {
    alignas(64) int8_t qs[2 * kQKK];
    alignas(64) float d[16];
    alignas(64) float sums[16];
    alignas(64) float half_sums[2][16];
    alignas(64) int32_t int_sums[2][16];
};

static_assert(sizeof(BlockQ4_0) == 18 && sizeof(BlockQ4_1) == 20 && sizeof(BlockQ5_0) == 22);
static_assert(sizeof(BlockQ5_1) == 24 && sizeof(BlockQ8_0) == 34 && sizeof(BlockQ8_1) == 36);
static_assert(sizeof(BlockQ2_K) == 84 && sizeof(BlockQ3_K) == 110 && sizeof(BlockQ4_K) == 144);
static_assert(sizeof(BlockQ5_K) == 176 && sizeof(BlockQ6_K) == 210 && sizeof(BlockQ8_K) == 292);

using ml::bf16_to_fp32;
using ml::fp16_to_fp32;
using ml::fp32_to_bf16;
using ml::fp32_to_fp16;

// The 6-bit scale and min of sub-block j of a Q4_K/Q5_K super-block.
inline void scale_min_k4(int j, const uint8_t* q, uint8_t& d, uint8_t& m) {
    if (j < 4) {
        d = q[j] & 63;
        m = q[j + 4] & 63;
    } else {
        d = (q[j + 4] & 0xF) | ((q[j - 4] >> 6) << 4);
        m = (q[j + 4] >> 4) | ((q[j - 0] >> 6) << 4);
    }
}

// The sixteen signed 6-bit scales of a Q3_K super-block, offset by 32.
inline void unpack_q3_k_scales(const uint8_t* packed, int8_t out[16]) {
    constexpr uint32_t kmask1 = 0x03030303, kmask2 = 0x0f0f0f0f;
    uint32_t aux[4];
    std::memcpy(aux, packed, 12);
    uint32_t tmp = aux[2];
    aux[2] = ((aux[0] >> 4) & kmask2) | (((tmp >> 4) & kmask1) << 4);
    aux[3] = ((aux[1] >> 4) & kmask2) | (((tmp >> 6) & kmask1) << 4);
    aux[0] = (aux[0] & kmask2) | (((tmp >> 0) & kmask1) << 4);
    aux[1] = (aux[1] & kmask2) | (((tmp >> 2) & kmask1) << 4);
    std::memcpy(out, aux, 16);
}

}  // namespace ml::gguf
