// Portable dot kernels: integer sums per block, float scaling, as the vector kernels do.
#include <cassert>
#include <vector>

#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"

namespace ml::gguf::detail {
namespace {

// Accumulates in double and rounds once at the end, so long rows lose less to float rounding; any
// n works, and n = 0 gives 0.
float dot_f32(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const float*>(row);
    auto* y = static_cast<const float*>(act);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * double(y[i]);
    return static_cast<float>(sum);
}

float dot_f16(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const uint16_t*>(row);
    auto* y = static_cast<const uint16_t*>(act);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(fp16_to_fp32(x[i])) * double(fp16_to_fp32(y[i]));
    return static_cast<float>(sum);
}

// Same double accumulation as dot_f32, after widening each bf16 value to float.
float dot_bf16(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const uint16_t*>(row);
    auto* y = static_cast<const uint16_t*>(act);
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(bf16_to_fp32(x[i])) * double(bf16_to_fp32(y[i]));
    return static_cast<float>(sum);
}

// Each block stores kQK / 2 bytes: byte j's low nibble is element j and its high nibble element j
// + 16, both stored plus 8. For example, byte 0x3A gives 10 − 8 = 2 at j and 3 − 8 = −5 at j + 16.
// Only n / kQK whole blocks are read.
float dot_q4_0(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ4_0*>(row);
    auto* y = static_cast<const BlockQ8_0*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQK; ++i) {
        int isum = 0;
        for (int j = 0; j < kQK / 2; ++j)
            isum +=
                ((x[i].qs[j] & 0x0F) - 8) * y[i].qs[j] + ((x[i].qs[j] >> 4) - 8) * y[i].qs[j + 16];
        // The integer sum is scaled once per block, by the product of the two fp16 factors.
        sum += isum * (fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    }
    return sum;
}

// Values stay unsigned 0..15 here. The block adds d·dy·Σq·y plus the weight's offset m times the
// activation block's s term.
float dot_q4_1(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ4_1*>(row);
    auto* y = static_cast<const BlockQ8_1*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQK; ++i) {
        int isum = 0;
        for (int j = 0; j < kQK / 2; ++j)
            isum += (x[i].qs[j] & 0x0F) * y[i].qs[j] + (x[i].qs[j] >> 4) * y[i].qs[j + 16];
        sum += (fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d)) * isum +
               fp16_to_fp32(x[i].m) * fp16_to_fp32(y[i].s);
    }
    return sum;
}

float dot_q5_0(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ5_0*>(row);
    auto* y = static_cast<const BlockQ8_0*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQK; ++i) {
        uint32_t qh;
        std::memcpy(&qh, x[i].qh, 4);
        int isum = 0;
        for (int j = 0; j < kQK / 2; ++j) {
            // Bit j of qh becomes bit 4 of element j, and bit j + 16 becomes bit 4 of element j +
            // 16. For example, j = 3 with qh bit 3 set and low nibble 5 gives (5 | 16) − 16 = 5;
            // with the bit clear it gives 5 − 16 = −11.
            const uint8_t h0 = ((qh & (1u << (j + 0))) >> (j + 0)) << 4;
            // Shifting right by j + 12 moves bit j + 16 straight to bit 4.
            const uint8_t h1 = ((qh & (1u << (j + 16))) >> (j + 12));
            isum += (((x[i].qs[j] & 0x0F) | h0) - 16) * y[i].qs[j] +
                    (((x[i].qs[j] >> 4) | h1) - 16) * y[i].qs[j + 16];
        }
        sum += isum * (fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    }
    return sum;
}

float dot_q5_1(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ5_1*>(row);
    auto* y = static_cast<const BlockQ8_1*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQK; ++i) {
        uint32_t qh;
        std::memcpy(&qh, x[i].qh, 4);
        int isum = 0;
        for (int j = 0; j < kQK / 2; ++j) {
            // Same bit placement as dot_q5_0, by shift then mask. Values stay unsigned 0..31,
            // because Q5_1 carries an offset m instead of subtracting 16.
            const uint8_t h0 = ((qh >> (j + 0)) << 4) & 0x10;
            const uint8_t h1 = ((qh >> (j + 12))) & 0x10;
            isum += ((x[i].qs[j] & 0x0F) | h0) * y[i].qs[j] +
                    ((x[i].qs[j] >> 4) | h1) * y[i].qs[j + 16];
        }
        sum += (fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d)) * isum +
               fp16_to_fp32(x[i].m) * fp16_to_fp32(y[i].s);
    }
    return sum;
}

// Both sides are raw int8, so no offset or mask is needed.
float dot_q8_0(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ8_0*>(row);
    auto* y = static_cast<const BlockQ8_0*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQK; ++i) {
        int isum = 0;
        for (int j = 0; j < kQK; ++j) isum += x[i].qs[j] * y[i].qs[j];
        sum += isum * (fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
    }
    return sum;
}

// Each scales byte holds a 16-element group's 4-bit scale in its low nibble and 4-bit min in its
// high nibble.
float dot_q2_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ2_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQKK; ++i) {
        const uint8_t* q2 = x[i].qs;
        const int8_t* q8 = y[i].qs;
        const uint8_t* sc = x[i].scales;
        int summs = 0;
        // The min term needs only the activation's 16-element sums, so it is taken outside the
        // value loops: sixteen groups times bsums.
        for (int j = 0; j < 16; ++j) summs += y[i].bsums[j] * (sc[j] >> 4);
        const float dall = y[i].d * fp16_to_fp32(x[i].d);
        const float dmin = y[i].d * fp16_to_fp32(x[i].dmin);
        int isum = 0, is = 0;
        // Each 128-element half reads the same 32 q2 bytes four times, two bits per pass, while q8
        // moves 32 elements per pass.
        for (int k = 0; k < kQKK / 128; ++k) {
            int shift = 0;
            for (int j = 0; j < 4; ++j) {
                // Each 32-element pass splits into two 16-element groups with separate scales,
                // which is why is advances twice.
                int d = sc[is++] & 0xF;
                int isuml = 0;
                for (int l = 0; l < 16; ++l) isuml += q8[l] * ((q2[l] >> shift) & 3);
                isum += d * isuml;
                d = sc[is++] & 0xF;
                isuml = 0;
                for (int l = 16; l < 32; ++l) isuml += q8[l] * ((q2[l] >> shift) & 3);
                isum += d * isuml;
                shift += 2;
                q8 += 32;
            }
            q2 += 32;
        }
        // Both factors already include the activation's float d; the min term is subtracted.
        sum += dall * isum - dmin * summs;
    }
    return sum;
}

// A value is the two low bits from qs, minus 4 unless its hmask bit is set, so it lies in −4..3.
// The unpacked scales are read with a −32 offset.
float dot_q3_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ3_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQKK; ++i) {
        int8_t scales[16];
        unpack_q3_k_scales(x[i].scales, scales);
        const uint8_t* q3 = x[i].qs;
        const uint8_t* hm = x[i].hmask;
        const int8_t* q8 = y[i].qs;
        int isum = 0, is = 0;
        uint8_t m = 1;
        // m walks the eight hmask bits, one per 32-element pass, across both halves. hm is never
        // advanced, so hmask byte l serves element l of every pass.
        for (int n128 = 0; n128 < kQKK; n128 += 128) {
            for (int shift = 0; shift < 8; shift += 2) {
                for (int half = 0; half < 2; ++half) {
                    int s = 0;
                    for (int l = half * 16; l < half * 16 + 16; ++l)
                        s += q8[l] * (((q3[l] >> shift) & 3) - ((hm[l] & m) ? 0 : 4));
                    isum += (scales[is++] - 32) * s;
                }
                q8 += 32;
                m <<= 1;
            }
            q3 += 32;
        }
        // There is no min term: the block adds d·y.d·isum.
        sum += fp16_to_fp32(x[i].d) * y[i].d * isum;
    }
    return sum;
}

// Each j step covers two 32-element sub-blocks packed in 32 bytes: low nibbles are sub-block j and
// high nibbles sub-block j + 1, against 64 consecutive activations.
float dot_q4_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ4_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQKK; ++i) {
        const uint8_t* q4 = x[i].qs;
        const int8_t* q8 = y[i].qs;
        int isum = 0, summs = 0;
        for (int j = 0; j < 8; j += 2) {
            uint8_t sc0, m0, sc1, m1;
            scale_min_k4(j, x[i].scales, sc0, m0);
            scale_min_k4(j + 1, x[i].scales, sc1, m1);
            int s0 = 0, s1 = 0;
            for (int l = 0; l < 32; ++l) {
                s0 += (q4[l] & 0xF) * q8[l];
                s1 += (q4[l] >> 4) * q8[l + 32];
            }
            isum += sc0 * s0 + sc1 * s1;
            // Sub-block j covers bsums 2j and 2j + 1 (16 elements each), and sub-block j + 1 the
            // next two. For example, j = 2 uses bsums 4..7.
            summs += m0 * (y[i].bsums[2 * j] + y[i].bsums[2 * j + 1]) +
                     m1 * (y[i].bsums[2 * j + 2] + y[i].bsums[2 * j + 3]);
            q4 += 32;
            q8 += 64;
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        const float dmin = y[i].d * fp16_to_fp32(x[i].dmin);
        sum += d * isum - dmin * summs;
    }
    return sum;
}

float dot_q5_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ5_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQKK; ++i) {
        const uint8_t* ql = x[i].qs;
        const uint8_t* qh = x[i].qh;
        const int8_t* q8 = y[i].qs;
        int isum = 0, summs = 0;
        // u1 and u2 pick the fifth bit for the low- and high-nibble sub-blocks. Shifting both by 2
        // per step walks qh bits 0..7 over four steps, while ql advances and qh does not.
        uint8_t u1 = 1, u2 = 2;
        for (int j = 0; j < 8; j += 2) {
            uint8_t sc0, m0, sc1, m1;
            scale_min_k4(j, x[i].scales, sc0, m0);
            scale_min_k4(j + 1, x[i].scales, sc1, m1);
            int s0 = 0, s1 = 0;
            for (int l = 0; l < 32; ++l) {
                s0 += ((ql[l] & 0xF) + (qh[l] & u1 ? 16 : 0)) * q8[l];
                s1 += ((ql[l] >> 4) + (qh[l] & u2 ? 16 : 0)) * q8[l + 32];
            }
            isum += sc0 * s0 + sc1 * s1;
            summs += m0 * (y[i].bsums[2 * j] + y[i].bsums[2 * j + 1]) +
                     m1 * (y[i].bsums[2 * j + 2] + y[i].bsums[2 * j + 3]);
            ql += 32;
            q8 += 64;
            u1 <<= 2;
            u2 <<= 2;
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        const float dmin = y[i].d * fp16_to_fp32(x[i].dmin);
        sum += d * isum - dmin * summs;
    }
    return sum;
}

// Per 128 elements there are 64 ql bytes and 32 qh bytes. Element l takes ql[l]'s low nibble with
// qh bits 0-1; l + 32 takes ql[l + 32]'s low nibble with bits 2-3; l + 64 takes ql[l]'s high
// nibble with bits 4-5; l + 96 takes ql[l + 32]'s high nibble with bits 6-7. Each 6-bit value then
// has 32 subtracted.
float dot_q6_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ6_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    float sum = 0;
    for (size_t i = 0; i < n / kQKK; ++i) {
        const uint8_t* ql = x[i].ql;
        const uint8_t* qh = x[i].qh;
        const int8_t* sc = x[i].scales;
        const int8_t* q8 = y[i].qs;
        int isum = 0;
        for (int n128 = 0; n128 < kQKK; n128 += 128) {
            int s[8] = {};
            for (int half = 0; half < 2; ++half) {  // fixed scale index per half: vectorises
                int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int l = 16 * half; l < 16 * half + 16; ++l) {
                    s0 += (((ql[l] & 0xF) | (((qh[l] >> 0) & 3) << 4)) - 32) * q8[l];
                    s1 += (((ql[l + 32] & 0xF) | (((qh[l] >> 2) & 3) << 4)) - 32) * q8[l + 32];
                    s2 += (((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32) * q8[l + 64];
                    s3 += (((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32) * q8[l + 96];
                }
                // s[k] ends up as the sum of 16-element group k in element order. For example, s1
                // for half 1 covers elements 48-63, which is group 3.
                s[half + 0] = s0;
                s[half + 2] = s1;
                s[half + 4] = s2;
                s[half + 6] = s3;
            }
            // Scales are signed 8-bit, one per 16-element group; sc advances 8 per 128 elements.
            for (int k = 0; k < 8; ++k) isum += sc[k] * s[k];
            ql += 64;
            qh += 32;
            sc += 8;
            q8 += 128;
        }
        sum += fp16_to_fp32(x[i].d) * y[i].d * isum;
    }
    return sum;
}

// Many-row kernels: a weight row is unpacked once into plain integers, then each activation
// row takes the one-row kernel's integer sums and float steps in the same order.

// A 32-element block's values (signed for the scaled types, unsigned for the offset types) and
// its factors.
struct Unpacked32 {
    // Values in element order: already offset to signed for Q4_0 and Q5_0, raw 0..15 or 0..31 for
    // Q4_1 and Q5_1, and raw int8 for Q8_0.
    int8_t q[kQK];
    // d is set by every unpacker; m is set only by the offset types' unpackers and read only by
    // offset_rows.
    float d, m;
};

void unpack_q4_0(const void* block, Unpacked32& u) {
    const auto& x = *static_cast<const BlockQ4_0*>(block);
    for (int j = 0; j < kQK / 2; ++j) {
        u.q[j] = static_cast<int8_t>((x.qs[j] & 0x0F) - 8);
        u.q[j + 16] = static_cast<int8_t>((x.qs[j] >> 4) - 8);
    }
    u.d = fp16_to_fp32(x.d);
}

void unpack_q4_1(const void* block, Unpacked32& u) {
    const auto& x = *static_cast<const BlockQ4_1*>(block);
    for (int j = 0; j < kQK / 2; ++j) {
        u.q[j] = static_cast<int8_t>(x.qs[j] & 0x0F);
        u.q[j + 16] = static_cast<int8_t>(x.qs[j] >> 4);
    }
    u.d = fp16_to_fp32(x.d);
    u.m = fp16_to_fp32(x.m);
}

// The fifth bit of element j (0x10 or 0).
inline int fifth_bit(uint32_t qh, int j) {
    // For example, qh = 0b1000 with j = 3 gives 16.
    return ((qh >> j) & 1) << 4;
}

void unpack_q5_0(const void* block, Unpacked32& u) {
    const auto& x = *static_cast<const BlockQ5_0*>(block);
    uint32_t qh;
    std::memcpy(&qh, x.qh, 4);
    for (int j = 0; j < kQK / 2; ++j) {
        // The same −16..15 values dot_q5_0 computes inline, stored once so every activation row
        // reuses them.
        u.q[j] = static_cast<int8_t>(((x.qs[j] & 0x0F) | fifth_bit(qh, j)) - 16);
        u.q[j + 16] = static_cast<int8_t>(((x.qs[j] >> 4) | fifth_bit(qh, j + 16)) - 16);
    }
    u.d = fp16_to_fp32(x.d);
}

void unpack_q5_1(const void* block, Unpacked32& u) {
    const auto& x = *static_cast<const BlockQ5_1*>(block);
    uint32_t qh;
    std::memcpy(&qh, x.qh, 4);
    for (int j = 0; j < kQK / 2; ++j) {
        u.q[j] = static_cast<int8_t>((x.qs[j] & 0x0F) | fifth_bit(qh, j));
        u.q[j + 16] = static_cast<int8_t>((x.qs[j] >> 4) | fifth_bit(qh, j + 16));
    }
    u.d = fp16_to_fp32(x.d);
    u.m = fp16_to_fp32(x.m);
}

void unpack_q8_0(const void* block, Unpacked32& u) {
    const auto& x = *static_cast<const BlockQ8_0*>(block);
    std::memcpy(u.q, x.qs, kQK);
    u.d = fp16_to_fp32(x.d);
}

template <class Block>
const Block* blocks_of(const void* row) {
    return static_cast<const Block*>(row);
}

// The unpacked blocks of the current weight row: one buffer per thread.
template <class U>
std::vector<U>& unpacked_row(size_t blocks) {
    // The buffer grows but never shrinks and keeps stale entries past blocks. Each thread's next
    // call overwrites it, so a caller must finish with one row before unpacking another.
    thread_local std::vector<U> row;
    if (row.size() < blocks) row.resize(blocks);
    return row;
}

// A plain int sum of kQK products; with int8 inputs each product is at most 16384 in magnitude.
inline int dot32(const int8_t* q, const int8_t* y) {
    int sum = 0;
    for (int j = 0; j < kQK; ++j) sum += q[j] * y[j];
    return sum;
}

// Scaled types against Q8_0 rows: Σ isum·(d·dy), as dot_q4_0 and its kin.
template <class Block, void (*unpack)(const void*, Unpacked32&)>
void scaled_rows(size_t n, const void* row, const void* act, size_t stride, size_t count,
                 float* out) {
    // The weight row is unpacked once, then read count times.
    const size_t blocks = n / kQK;
    std::vector<Unpacked32>& u = unpacked_row<Unpacked32>(blocks);
    for (size_t i = 0; i < blocks; ++i) unpack(&blocks_of<Block>(row)[i], u[i]);
    for (size_t r = 0; r < count; ++r) {
        // Activation row r starts r·stride bytes after act; stride counts bytes, not blocks.
        auto* y = reinterpret_cast<const BlockQ8_0*>(static_cast<const uint8_t*>(act) + r * stride);
        float sum = 0;
        for (size_t i = 0; i < blocks; ++i)
            sum += dot32(u[i].q, y[i].qs) * (u[i].d * fp16_to_fp32(y[i].d));
        out[r] = sum;
    }
}

// Offset types against Q8_1 rows: Σ (d·dy)·isum + m·s, as dot_q4_1 and dot_q5_1.
template <class Block, void (*unpack)(const void*, Unpacked32&)>
void offset_rows(size_t n, const void* row, const void* act, size_t stride, size_t count,
                 float* out) {
    const size_t blocks = n / kQK;
    std::vector<Unpacked32>& u = unpacked_row<Unpacked32>(blocks);
    for (size_t i = 0; i < blocks; ++i) unpack(&blocks_of<Block>(row)[i], u[i]);
    for (size_t r = 0; r < count; ++r) {
        auto* y = reinterpret_cast<const BlockQ8_1*>(static_cast<const uint8_t*>(act) + r * stride);
        float sum = 0;
        // Per-block terms match dot_q4_1: the offset m times the activation's s, added after the
        // scaled integer sum.
        for (size_t i = 0; i < blocks; ++i)
            sum += (u[i].d * fp16_to_fp32(y[i].d)) * dot32(u[i].q, y[i].qs) +
                   u[i].m * fp16_to_fp32(y[i].s);
        out[r] = sum;
    }
}

// A k-quant super-block as signed values in element order, an integer scale and min per
// 16-element group, and its two factors: y.d·(d·Σ scale·Σ q·y − dmin·Σ min·bsum).
struct UnpackedK {
    int8_t q[kQKK];
    // Sixteen 16-element groups; Q4_K and Q5_K repeat each 32-element scale over two groups.
    int scales[kQKK / 16];
    // Zero for Q3_K and Q6_K, whose offsets are already folded into q.
    int mins[kQKK / 16];
    float d, dmin;
};

void unpack_q2_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ2_K*>(block);
    for (int g = 0; g < 16; ++g) {
        // Low nibble is the scale and high nibble the min, as dot_q2_k reads them.
        u.scales[g] = x.scales[g] & 0x0F;
        u.mins[g] = x.scales[g] >> 4;
    }
    // Element 128k + 32j + l is bits 2j..2j+1 of byte 32k + l. For example, element 161 (k 1, j 1,
    // l 1) is bits 2-3 of byte 33.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j)
            for (int l = 0; l < 32; ++l)
                u.q[128 * k + 32 * j + l] = static_cast<int8_t>((x.qs[32 * k + l] >> (2 * j)) & 3);
    u.d = fp16_to_fp32(x.d);
    u.dmin = fp16_to_fp32(x.dmin);
}

void unpack_q3_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ3_K*>(block);
    int8_t scales[16];
    unpack_q3_k_scales(x.scales, scales);
    for (int g = 0; g < 16; ++g) {
        // The −32 offset of the unpacked scales is applied here once, where dot_q3_k applies it
        // per group.
        u.scales[g] = scales[g] - 32;
        u.mins[g] = 0;
    }
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j) {
            // hmask bit 4k + j marks the value's high bit; when it is clear, 4 is subtracted,
            // giving −4..3.
            const uint8_t m = static_cast<uint8_t>(1u << (4 * k + j));
            for (int l = 0; l < 32; ++l)
                u.q[128 * k + 32 * j + l] = static_cast<int8_t>(
                    ((x.qs[32 * k + l] >> (2 * j)) & 3) - ((x.hmask[l] & m) ? 0 : 4));
        }
    u.d = fp16_to_fp32(x.d);
    u.dmin = 0;
}

// Q4_K and Q5_K: eight 32-element sub-blocks, a 6-bit scale and min each.
template <class Block>
void k4_scales(const Block& x, UnpackedK& u) {
    for (int j = 0; j < 8; ++j) {
        uint8_t sc, m;
        scale_min_k4(j, x.scales, sc, m);
        // One 6-bit scale and min per 32 elements, copied to both 16-element groups so k_rows can
        // treat every k-quant type by groups of 16.
        u.scales[2 * j] = u.scales[2 * j + 1] = sc;
        u.mins[2 * j] = u.mins[2 * j + 1] = m;
    }
    u.d = fp16_to_fp32(x.d);
    u.dmin = fp16_to_fp32(x.dmin);
}

void unpack_q4_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ4_K*>(block);
    k4_scales(x, u);
    for (int j = 0; j < 4; ++j)
        for (int l = 0; l < 32; ++l) {
            // The 32 bytes at 32j hold elements 64j..64j+31 in low nibbles and 64j+32..64j+63 in
            // high nibbles.
            u.q[64 * j + l] = static_cast<int8_t>(x.qs[32 * j + l] & 0x0F);
            u.q[64 * j + 32 + l] = static_cast<int8_t>(x.qs[32 * j + l] >> 4);
        }
}

void unpack_q5_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ5_K*>(block);
    k4_scales(x, u);
    for (int j = 0; j < 4; ++j)
        for (int l = 0; l < 32; ++l) {
            // qh byte l holds the fifth bit of element l of each of the eight sub-blocks: bit 2j
            // for the low-nibble sub-block and 2j + 1 for the high one.
            u.q[64 * j + l] =
                static_cast<int8_t>((x.qs[32 * j + l] & 0x0F) | (((x.qh[l] >> (2 * j)) & 1) << 4));
            u.q[64 * j + 32 + l] = static_cast<int8_t>((x.qs[32 * j + l] >> 4) |
                                                       (((x.qh[l] >> (2 * j + 1)) & 1) << 4));
        }
}

void unpack_q6_k(const void* block, UnpackedK& u) {
    const auto& x = *static_cast<const BlockQ6_K*>(block);
    for (int g = 0; g < 16; ++g) {
        u.scales[g] = x.scales[g];
        u.mins[g] = 0;
    }
    for (int k = 0; k < 2; ++k) {
        const uint8_t* ql = x.ql + 64 * k;
        const uint8_t* qh = x.qh + 32 * k;
        int8_t* q = u.q + 128 * k;
        // Same bit layout as dot_q6_k. Values land in −32..31, so the mins stay zero.
        for (int l = 0; l < 32; ++l) {
            q[l] = static_cast<int8_t>(((ql[l] & 0xF) | (((qh[l] >> 0) & 3) << 4)) - 32);
            q[l + 32] = static_cast<int8_t>(((ql[l + 32] & 0xF) | (((qh[l] >> 2) & 3) << 4)) - 32);
            q[l + 64] = static_cast<int8_t>(((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4)) - 32);
            q[l + 96] = static_cast<int8_t>(((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4)) - 32);
        }
    }
    u.d = fp16_to_fp32(x.d);
    u.dmin = 0;
}

template <class Block, void (*unpack)(const void*, UnpackedK&)>
void k_rows(size_t n, const void* row, const void* act, size_t stride, size_t count, float* out) {
    // Elements past the last whole super-block are not read, as in the one-row kernels.
    const size_t blocks = n / kQKK;
    std::vector<UnpackedK>& u = unpacked_row<UnpackedK>(blocks);
    for (size_t i = 0; i < blocks; ++i) unpack(&blocks_of<Block>(row)[i], u[i]);
    for (size_t r = 0; r < count; ++r) {
        auto* y = reinterpret_cast<const BlockQ8_K*>(static_cast<const uint8_t*>(act) + r * stride);
        float sum = 0;
        for (size_t i = 0; i < blocks; ++i) {
            int isum = 0, summs = 0;
            // Group g uses bsums[g], the activation's sum over elements 16g..16g+15, so the min
            // term costs one multiply per group.
            for (int g = 0; g < kQKK / 16; ++g) {
                int s = 0;
                for (int l = 16 * g; l < 16 * g + 16; ++l) s += u[i].q[l] * y[i].qs[l];
                isum += u[i].scales[g] * s;
                summs += u[i].mins[g] * y[i].bsums[g];
            }
            // Same float steps as the one-row kernels: both factors times y.d, then d·isum −
            // dmin·summs.
            const float d = y[i].d * u[i].d, dmin = y[i].d * u[i].dmin;
            sum += d * isum - dmin * summs;
        }
        out[r] = sum;
    }
}

}  // namespace

// Many-row kernels exist only for the listed quantized types; float types and any unlisted type
// get nullptr, which callers must check.
DotRowsKernel scalar_rows_kernel(TensorType type) {
    switch (type) {
        case TensorType::Q4_0:
            return scaled_rows<BlockQ4_0, unpack_q4_0>;
        case TensorType::Q4_1:
            return offset_rows<BlockQ4_1, unpack_q4_1>;
        case TensorType::Q5_0:
            return scaled_rows<BlockQ5_0, unpack_q5_0>;
        case TensorType::Q5_1:
            return offset_rows<BlockQ5_1, unpack_q5_1>;
        case TensorType::Q8_0:
            return scaled_rows<BlockQ8_0, unpack_q8_0>;
        case TensorType::Q2_K:
            return k_rows<BlockQ2_K, unpack_q2_k>;
        case TensorType::Q3_K:
            return k_rows<BlockQ3_K, unpack_q3_k>;
        case TensorType::Q4_K:
            return k_rows<BlockQ4_K, unpack_q4_k>;
        case TensorType::Q5_K:
            return k_rows<BlockQ5_K, unpack_q5_k>;
        case TensorType::Q6_K:
            return k_rows<BlockQ6_K, unpack_q6_k>;
        default:
            return nullptr;
    }
}

// Returns the one-row kernel for the type. An unlisted type trips the assert when asserts are
// enabled and yields nullptr otherwise.
DotKernel scalar_kernel(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return dot_f32;
        case TensorType::F16:
            return dot_f16;
        case TensorType::BF16:
            return dot_bf16;
        case TensorType::Q4_0:
            return dot_q4_0;
        case TensorType::Q4_1:
            return dot_q4_1;
        case TensorType::Q5_0:
            return dot_q5_0;
        case TensorType::Q5_1:
            return dot_q5_1;
        case TensorType::Q8_0:
            return dot_q8_0;
        case TensorType::Q2_K:
            return dot_q2_k;
        case TensorType::Q3_K:
            return dot_q3_k;
        case TensorType::Q4_K:
            return dot_q4_k;
        case TensorType::Q5_K:
            return dot_q5_k;
        case TensorType::Q6_K:
            return dot_q6_k;
        default:
            break;
    }
    // Reached only after the default case breaks out of the switch.
    assert(false && "no dot kernel for type");
    return nullptr;
}

}  // namespace ml::gguf::detail
