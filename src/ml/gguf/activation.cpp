/*
 * Turns float activation rows into the formats the dot kernels read. Float and half types are
 * plain casts; Q8_0 and Q8_1 are quantized here in blocks of kQK; Q8_K goes to the vector kernel
 * table. A Q8_K row can then be rearranged into one of two tile layouts, single TileBlockQ8_K
 * blocks or PairedQ8_K pairs, each with precomputed scaled sums. tile_row_bytes and to_tile_form
 * pick the size and the rewrite by TileForm.
 */
#include "ml/gguf/activation.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "ml/gguf/blocks.h"
#include "ml/gguf/elementwise.h"

namespace ml::gguf {
namespace {

// Round half to even, as the vector rounding instruction does.
inline int round_even(float v) {
    return static_cast<int>(std::nearbyint(v));
}

// d = amax/127, and each value becomes x·127/amax rounded half to even, so the largest magnitude
// maps to ±127. For amax 2.54, d = 0.02 and x = 1.0 becomes 50. An all-zero block gives d = 0 and
// all-zero qs. The function returns d·Σq with the unrounded float d, which Q8_1 stores as its sum
// s.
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
            // Only n/kQK whole blocks are written; any remainder is ignored.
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
            return detail::elementwise_kernels().quantize_q8_k(x, dst, n / kQKK);
        default:
            break;
    }
    // The assert exists only in debug builds; otherwise an unlisted type returns and leaves dst
    // unwritten.
    assert(false && "quantize_activation: not an activation type");
}

// In each block, source sub-block s, chunk k (bytes 32s+8k…) moves to dest bytes 64k+8s…. For s =
// 1 and k = 2, bytes 40–47 land at 136–143.
void to_tile_q8_k(const void* src, void* dst, size_t n) {
    const auto* x = static_cast<const BlockQ8_K*>(src);
    auto* y = static_cast<TileBlockQ8_K*>(dst);
    for (size_t i = 0; i < n / kQKK; ++i) {
        // chunk k of eight values of each 32 goes to bytes 64k+8s.. (s the 32-value group)
        for (int s = 0; s < kQKK / 32; ++s)
            for (int k = 0; k < 4; ++k)
                std::memcpy(y[i].qs + 64 * k + 8 * s, x[i].qs + 32 * s + 8 * k, 8);
        // Each sum of 16 values is stored as a float already multiplied by d, so kernels can use
        // it without scaling it again.
        for (int g = 0; g < kQKK / 16; ++g) y[i].bsums[g] = x[i].d * float(x[i].bsums[g]);
        y[i].d = x[i].d;
    }
}

// Two Q8_K blocks share one PairedQ8_K, with 16 lanes of 32-value sub-blocks. Lane = 8·b + s;
// vector k holds bytes 4k…4k+3 of every lane. For b = 1, s = 2 and k = 3, source bytes 76–79 of
// block 2p+1 go to out.qs 232–235.
void to_paired_q8_k(const void* src, void* dst, size_t n) {
    const auto* x = static_cast<const BlockQ8_K*>(src);
    auto* y = static_cast<PairedQ8_K*>(dst);
    const size_t blocks = n / kQKK;
    for (size_t p = 0; p < (blocks + 1) / 2; ++p) {
        PairedQ8_K& out = y[p];
        // With an odd block count, the zeroing leaves the second half of the last pair as zeros.
        std::memset(&out, 0, sizeof(out));
        for (size_t b = 0; b < 2 && 2 * p + b < blocks; ++b) {
            const BlockQ8_K& in = x[2 * p + b];
            for (int s = 0; s < kQKK / 32; ++s) {
                const int lane = 8 * static_cast<int>(b) + s;
                // bytes 4k..4k+3 of the sub-block go to dword `lane` of vector k
                for (int k = 0; k < 8; ++k)
                    std::memcpy(out.qs + 64 * k + 4 * lane, in.qs + 32 * s + 4 * k, 4);
                // The two 16-value sums of a 32-value sub-block are kept as raw integers, as
                // d-scaled halves and as a d-scaled total.
                const int lo = in.bsums[2 * s], hi = in.bsums[2 * s + 1];
                out.d[lane] = in.d;
                out.sums[lane] = in.d * float(lo + hi);
                out.half_sums[0][lane] = in.d * float(lo);
                out.half_sums[1][lane] = in.d * float(hi);
                out.int_sums[0][lane] = lo;
                out.int_sums[1][lane] = hi;
            }
        }
    }
}

// Pairs round the block count up, so 5 blocks take 3 PairedQ8_K.
size_t tile_row_bytes(TileForm form, size_t n) {
    const size_t blocks = n / kQKK;
    return form == TileForm::Pairs ? (blocks + 1) / 2 * sizeof(PairedQ8_K)
                                   : blocks * sizeof(TileBlockQ8_K);
}

void to_tile_form(TileForm form, const void* src, void* dst, size_t n) {
    if (form == TileForm::Pairs) return to_paired_q8_k(src, dst, n);
    to_tile_q8_k(src, dst, n);
}

}  // namespace ml::gguf
