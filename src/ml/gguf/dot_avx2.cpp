// AVX2/FMA dot kernels; this file alone is compiled with -mavx2 -mfma -mf16c and is only
// reached after the runtime check in dot.cpp.
#include <immintrin.h>

#include <cstring>

#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"

namespace ml::gguf::detail {
namespace {

inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

inline int hsum_i32(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

// Sum of products of 32 signed bytes, as 8 int32 lanes.
inline __m256i dot_i8(__m256i x, __m256i y) {
    const __m256i ax = _mm256_sign_epi8(x, x);
    const __m256i sy = _mm256_sign_epi8(y, x);
    return _mm256_madd_epi16(_mm256_maddubs_epi16(ax, sy), _mm256_set1_epi16(1));
}

float dot_f32(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const float*>(row);
    auto* y = static_cast<const float*>(act);
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm256_fmadd_ps(_mm256_loadu_ps(x + i + 8 * k), _mm256_loadu_ps(y + i + 8 * k),
                                     acc[k]);
    float sum = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
    for (; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

float dot_f16(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const uint16_t*>(row);
    auto* y = static_cast<const uint16_t*>(act);
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                     _mm256_setzero_ps()};
    size_t i = 0;
    auto load = [](const uint16_t* p) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm256_fmadd_ps(load(x + i + 8 * k), load(y + i + 8 * k), acc[k]);
    float sum = hsum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
    for (; i < n; ++i) sum += fp16_to_fp32(x[i]) * fp16_to_fp32(y[i]);
    return sum;
}

// The 32 4-bit values of a block: low nibbles (elements 0-15), then high nibbles (16-31).
inline __m256i nibbles(const uint8_t* qs) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs));
    const __m128i mask = _mm_set1_epi8(0x0F);
    return _mm256_set_m128i(_mm_and_si128(_mm_srli_epi16(q, 4), mask), _mm_and_si128(q, mask));
}

// 0x10 in byte e where bit e of the block's fifth bits is set.
inline __m256i fifth_bits(const uint8_t* qh) {
    uint32_t bits;
    std::memcpy(&bits, qh, 4);
    // byte e takes byte e/8 of the bits, then keeps only bit e%8
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)),
                            _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202,
                                              0x0101010101010101, 0x0000000000000000));
    const __m256i others = _mm256_set1_epi64x(0x7fbfdfeff7fbfdfe);  // ~(1 << e%8)
    const __m256i set = _mm256_cmpeq_epi8(_mm256_or_si256(spread, others), _mm256_set1_epi8(-1));
    return _mm256_and_si256(set, _mm256_set1_epi8(0x10));
}

// Sum of products of 32 unsigned bytes (below 128) with 32 signed ones, as 8 int32 lanes.
inline __m256i dot_u8_i8(__m256i x, __m256i y) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(x, y), _mm256_set1_epi16(1));
}

// The 32 values of each block type as bytes, in element order.
inline __m256i q8_0_values(const BlockQ8_0& b) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.qs));
}
inline __m256i q4_0_values(const BlockQ4_0& b) {
    return _mm256_sub_epi8(nibbles(b.qs), _mm256_set1_epi8(8));
}
inline __m256i q5_0_values(const BlockQ5_0& b) {
    return _mm256_sub_epi8(_mm256_or_si256(nibbles(b.qs), fifth_bits(b.qh)), _mm256_set1_epi8(16));
}
inline __m256i q4_1_values(const BlockQ4_1& b) {
    return nibbles(b.qs);
}
inline __m256i q5_1_values(const BlockQ5_1& b) {
    return _mm256_or_si256(nibbles(b.qs), fifth_bits(b.qh));
}

// Rows of blocks of 32 signed values and a scale d, against Q8_0 activations.
template <class Block, __m256i (*values)(const Block&)>
float dot_scaled(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const Block*>(row);
    auto* y = static_cast<const BlockQ8_0*>(act);
    __m256 acc = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQK; ++i) {
        const __m256i qy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].qs));
        const __m256 d = _mm256_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
        acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(dot_i8(values(x[i]), qy)), acc);
    }
    return hsum(acc);
}

// Rows of blocks of 32 unsigned values, a scale d and an offset m, against Q8_1 activations:
// d·dy·Σ q·qy per block, plus m times the activation block's stored dy·Σ qy.
template <class Block, __m256i (*values)(const Block&)>
float dot_offset(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const Block*>(row);
    auto* y = static_cast<const BlockQ8_1*>(act);
    __m256 acc = _mm256_setzero_ps();
    float offsets = 0;
    for (size_t i = 0; i < n / kQK; ++i) {
        const __m256i qy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].qs));
        const __m256 d = _mm256_set1_ps(fp16_to_fp32(x[i].d) * fp16_to_fp32(y[i].d));
        acc = _mm256_fmadd_ps(d, _mm256_cvtepi32_ps(dot_u8_i8(values(x[i]), qy)), acc);
        offsets += fp16_to_fp32(x[i].m) * fp16_to_fp32(y[i].s);
    }
    return hsum(acc) + offsets;
}

float dot_q4_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ4_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m256i mask = _mm256_set1_epi8(0x0F);
    __m256 acc = _mm256_setzero_ps();
    __m256 acc_min = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        uint32_t u[4];
        unpack_q4_k_scales(x[i].scales, u);
        const uint8_t* sc = reinterpret_cast<const uint8_t*>(u);

        // mins · (sums of 16 activations), each min covering two sums
        const __m128i m8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 2));
        const __m256i mins16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(m8, m8));
        const __m256i bsums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].bsums));
        const __m256i summs = _mm256_madd_epi16(bsums, mins16);

        const uint8_t* q4 = x[i].qs;
        const int8_t* q8 = y[i].qs;
        __m256i sumi = _mm256_setzero_si256();
        for (int j = 0; j < 4; ++j) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q4 + 32 * j));
            const __m256i lo = _mm256_and_si256(q, mask);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(q, 4), mask);
            const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8 + 64 * j));
            const __m256i y1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8 + 64 * j + 32));
            const __m256i p0 =
                _mm256_madd_epi16(_mm256_maddubs_epi16(lo, y0), _mm256_set1_epi16(sc[2 * j]));
            const __m256i p1 =
                _mm256_madd_epi16(_mm256_maddubs_epi16(hi, y1), _mm256_set1_epi16(sc[2 * j + 1]));
            sumi = _mm256_add_epi32(sumi, _mm256_add_epi32(p0, p1));
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        const float dmin = y[i].d * fp16_to_fp32(x[i].dmin);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(d), _mm256_cvtepi32_ps(sumi), acc);
        acc_min = _mm256_fmadd_ps(_mm256_set1_ps(dmin), _mm256_cvtepi32_ps(summs), acc_min);
    }
    return hsum(acc) - hsum(acc_min);
}

float dot_q6_k(size_t n, const void* row, const void* act) {
    auto* x = static_cast<const BlockQ6_K*>(row);
    auto* y = static_cast<const BlockQ8_K*>(act);
    const __m256i m4 = _mm256_set1_epi8(0x0F);
    const __m256i m2 = _mm256_set1_epi8(0x03);
    __m256 acc = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        // the -32 offset of every value, taken out through the activation's 16-element sums
        const __m256i bsums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[i].bsums));
        const __m256i scales16 =
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[i].scales)));
        __m256i sumi =
            _mm256_mullo_epi32(_mm256_madd_epi16(bsums, scales16), _mm256_set1_epi32(-32));

        const uint8_t* ql = x[i].ql;
        const uint8_t* qh = x[i].qh;
        const int8_t* sc = x[i].scales;
        const int8_t* q8 = y[i].qs;
        for (int half = 0; half < 2; ++half) {
            const __m256i la = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
            const __m256i lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
            const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qh));
            const __m256i q[4] = {
                _mm256_or_si256(_mm256_and_si256(la, m4),
                                _mm256_slli_epi16(_mm256_and_si256(h, m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(lb, m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 2), m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(_mm256_srli_epi16(la, 4), m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 4), m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(_mm256_srli_epi16(lb, 4), m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 6), m2), 4)),
            };
            for (int k = 0; k < 4; ++k) {
                const __m256i yk =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8 + 32 * k));
                const __m256i scale =
                    _mm256_set_m128i(_mm_set1_epi16(sc[2 * k + 1]), _mm_set1_epi16(sc[2 * k]));
                sumi = _mm256_add_epi32(sumi,
                                        _mm256_madd_epi16(_mm256_maddubs_epi16(q[k], yk), scale));
            }
            ql += 64;
            qh += 32;
            sc += 8;
            q8 += 128;
        }
        const float d = y[i].d * fp16_to_fp32(x[i].d);
        acc = _mm256_fmadd_ps(_mm256_set1_ps(d), _mm256_cvtepi32_ps(sumi), acc);
    }
    return hsum(acc);
}

// One Q4_K weight row against R Q8_K activation rows `stride` bytes apart: the weight nibbles
// and scales are unpacked once for all R. Each row's sums run in the order of dot_q4_k.
template <int R>
void dot_q4_k_rows(size_t n, const void* row, const void* act, size_t stride, float* out) {
    auto* x = static_cast<const BlockQ4_K*>(row);
    const BlockQ8_K* y[R];
    for (int r = 0; r < R; ++r)
        y[r] = reinterpret_cast<const BlockQ8_K*>(static_cast<const uint8_t*>(act) + r * stride);
    const __m256i mask = _mm256_set1_epi8(0x0F);
    __m256 acc[R], acc_min[R];
    for (int r = 0; r < R; ++r) acc[r] = acc_min[r] = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        uint32_t u[4];
        unpack_q4_k_scales(x[i].scales, u);
        const uint8_t* sc = reinterpret_cast<const uint8_t*>(u);
        const __m128i m8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + 2));
        const __m256i mins16 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(m8, m8));
        __m256i sumi[R];
        for (int r = 0; r < R; ++r) sumi[r] = _mm256_setzero_si256();
        const uint8_t* q4 = x[i].qs;
        for (int j = 0; j < 4; ++j) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q4 + 32 * j));
            const __m256i lo = _mm256_and_si256(q, mask);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(q, 4), mask);
            const __m256i s0 = _mm256_set1_epi16(sc[2 * j]), s1 = _mm256_set1_epi16(sc[2 * j + 1]);
            for (int r = 0; r < R; ++r) {
                const int8_t* q8 = y[r][i].qs + 64 * j;
                const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8));
                const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q8 + 32));
                const __m256i p0 = _mm256_madd_epi16(_mm256_maddubs_epi16(lo, y0), s0);
                const __m256i p1 = _mm256_madd_epi16(_mm256_maddubs_epi16(hi, y1), s1);
                sumi[r] = _mm256_add_epi32(sumi[r], _mm256_add_epi32(p0, p1));
            }
        }
        const float xd = fp16_to_fp32(x[i].d), xmin = fp16_to_fp32(x[i].dmin);
        for (int r = 0; r < R; ++r) {
            const __m256i bsums =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[r][i].bsums));
            const __m256i summs = _mm256_madd_epi16(bsums, mins16);
            acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(y[r][i].d * xd), _mm256_cvtepi32_ps(sumi[r]),
                                     acc[r]);
            acc_min[r] = _mm256_fmadd_ps(_mm256_set1_ps(y[r][i].d * xmin),
                                         _mm256_cvtepi32_ps(summs), acc_min[r]);
        }
    }
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]) - hsum(acc_min[r]);
}

// One Q6_K weight row against R Q8_K activation rows, the 6-bit values unpacked once.
template <int R>
void dot_q6_k_rows(size_t n, const void* row, const void* act, size_t stride, float* out) {
    auto* x = static_cast<const BlockQ6_K*>(row);
    const BlockQ8_K* y[R];
    for (int r = 0; r < R; ++r)
        y[r] = reinterpret_cast<const BlockQ8_K*>(static_cast<const uint8_t*>(act) + r * stride);
    const __m256i m4 = _mm256_set1_epi8(0x0F);
    const __m256i m2 = _mm256_set1_epi8(0x03);
    __m256 acc[R];
    for (int r = 0; r < R; ++r) acc[r] = _mm256_setzero_ps();
    for (size_t i = 0; i < n / kQKK; ++i) {
        const __m256i scales16 =
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x[i].scales)));
        __m256i sumi[R];
        for (int r = 0; r < R; ++r) {
            const __m256i bsums =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y[r][i].bsums));
            sumi[r] =
                _mm256_mullo_epi32(_mm256_madd_epi16(bsums, scales16), _mm256_set1_epi32(-32));
        }
        const uint8_t* ql = x[i].ql;
        const uint8_t* qh = x[i].qh;
        const int8_t* sc = x[i].scales;
        for (int half = 0; half < 2; ++half) {
            const __m256i la = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql));
            const __m256i lb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ql + 32));
            const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qh));
            const __m256i q[4] = {
                _mm256_or_si256(_mm256_and_si256(la, m4),
                                _mm256_slli_epi16(_mm256_and_si256(h, m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(lb, m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 2), m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(_mm256_srli_epi16(la, 4), m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 4), m2), 4)),
                _mm256_or_si256(
                    _mm256_and_si256(_mm256_srli_epi16(lb, 4), m4),
                    _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(h, 6), m2), 4)),
            };
            for (int k = 0; k < 4; ++k) {
                const __m256i scale =
                    _mm256_set_m128i(_mm_set1_epi16(sc[2 * k + 1]), _mm_set1_epi16(sc[2 * k]));
                for (int r = 0; r < R; ++r) {
                    const __m256i yk = _mm256_loadu_si256(
                        reinterpret_cast<const __m256i*>(y[r][i].qs + 128 * half + 32 * k));
                    sumi[r] = _mm256_add_epi32(
                        sumi[r], _mm256_madd_epi16(_mm256_maddubs_epi16(q[k], yk), scale));
                }
            }
            ql += 64;
            qh += 32;
            sc += 8;
        }
        const float xd = fp16_to_fp32(x[i].d);
        for (int r = 0; r < R; ++r)
            acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(y[r][i].d * xd), _mm256_cvtepi32_ps(sumi[r]),
                                     acc[r]);
    }
    for (int r = 0; r < R; ++r) out[r] = hsum(acc[r]);
}

void dot_q4_k_multi(size_t n, const void* row, const void* act, size_t stride, size_t count,
                    float* out) {
    auto* a = static_cast<const uint8_t*>(act);
    for (; count >= 4; count -= 4, a += 4 * stride, out += 4)
        dot_q4_k_rows<4>(n, row, a, stride, out);
    switch (count) {
        case 3:
            return dot_q4_k_rows<3>(n, row, a, stride, out);
        case 2:
            return dot_q4_k_rows<2>(n, row, a, stride, out);
        case 1:
            return dot_q4_k_rows<1>(n, row, a, stride, out);
        default:
            return;
    }
}

void dot_q6_k_multi(size_t n, const void* row, const void* act, size_t stride, size_t count,
                    float* out) {
    auto* a = static_cast<const uint8_t*>(act);
    for (; count >= 4; count -= 4, a += 4 * stride, out += 4)
        dot_q6_k_rows<4>(n, row, a, stride, out);
    switch (count) {
        case 3:
            return dot_q6_k_rows<3>(n, row, a, stride, out);
        case 2:
            return dot_q6_k_rows<2>(n, row, a, stride, out);
        case 1:
            return dot_q6_k_rows<1>(n, row, a, stride, out);
        default:
            return;
    }
}

}  // namespace

DotRowsKernel avx2_rows_kernel(TensorType type) {
    switch (type) {
        case TensorType::Q4_K:
            return dot_q4_k_multi;
        case TensorType::Q6_K:
            return dot_q6_k_multi;
        default:
            return nullptr;
    }
}

DotKernel avx2_kernel(TensorType type) {
    switch (type) {
        case TensorType::F32:
            return dot_f32;
        case TensorType::F16:
            return dot_f16;
        case TensorType::Q4_0:
            return dot_scaled<BlockQ4_0, q4_0_values>;
        case TensorType::Q4_1:
            return dot_offset<BlockQ4_1, q4_1_values>;
        case TensorType::Q5_0:
            return dot_scaled<BlockQ5_0, q5_0_values>;
        case TensorType::Q5_1:
            return dot_offset<BlockQ5_1, q5_1_values>;
        case TensorType::Q8_0:
            return dot_scaled<BlockQ8_0, q8_0_values>;
        case TensorType::Q4_K:
            return dot_q4_k;
        case TensorType::Q6_K:
            return dot_q6_k;
        default:
            return nullptr;
    }
}

}  // namespace ml::gguf::detail
