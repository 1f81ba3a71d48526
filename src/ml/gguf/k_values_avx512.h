#pragma once

// The values of k-quant blocks in element order as 64-byte vectors, for the kernel files built
// for AVX-512BW (dot_avx512.cpp, dot_vnni.cpp). Static, so each of those files keeps a copy built
// for its own instruction set.
#include <immintrin.h>

#include "ml/gguf/blocks.h"

namespace ml::gguf::detail {

// Two 32-byte halves, `lo` in lanes 0-31.
static inline __m512i join(__m256i lo, __m256i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

static inline __m256i load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// unpack_q4_k_scales' 16 bytes (eight 6-bit scales, then eight mins) computed in a register: a
// 16-byte load of what four 4-byte stores had just written waits for them to reach the cache
// (the stores cannot be forwarded to it), a stall in every block of a one-row kernel.
// Reads 16 bytes from `packed` (a block's 12 scale bytes and 4 bytes of what follows them).
static inline __m128i unpack_q4_k_scales_vector(const uint8_t* packed) {
    // dwords d0, d1, d2 of the 12 bytes; lanes [d0, d2, d1, d2] and [d0, d0, d1, d1]
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed));
    const __m128i p = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 1, 2, 0));
    const __m128i q = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 0, 0));
    // scales d0 & 0x3f, the low four bits of scales 4-7 from d2, mins d1 & 0x3f, the low four
    // bits of mins 4-7 from d2's high nibbles; the two high bits of those from d0 and d1
    const __m128i low =
        _mm_and_si128(_mm_srlv_epi32(p, _mm_set_epi32(4, 0, 0, 0)),
                      _mm_set_epi32(0x0f0f0f0f, 0x3f3f3f3f, 0x0f0f0f0f, 0x3f3f3f3f));
    const __m128i high = _mm_and_si128(_mm_slli_epi32(_mm_srli_epi32(q, 6), 4),
                                       _mm_set_epi32(0x30303030, 0, 0x30303030, 0));
    return _mm_or_si128(low, high);
}

// Values 64j..64j+63 of a Q4_K block (kFifth: of a Q5_K block) into e[j], unsigned.
template <class Block, bool kFifth>
static inline void q45_k_values(const Block& x, __m512i e[4]) {
    const __m512i m4 = _mm512_set1_epi8(0x0F);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        // values 64j..64j+31 are the low nibbles of 32 bytes, the next 32 their high nibbles
        const __m256i q = load256(x.qs + 32 * j);
        e[j] = _mm512_and_si512(join(q, _mm256_srli_epi16(q, 4)), m4);
        if constexpr (kFifth) {
            // and bits 2j and 2j+1 of qh
            const __m256i h = load256(x.qh);
            const __m512i hh = join(_mm256_srli_epi16(h, 2 * j), _mm256_srli_epi16(h, 2 * j + 1));
            e[j] = _mm512_or_si512(
                e[j], _mm512_and_si512(_mm512_slli_epi16(hh, 4), _mm512_set1_epi8(0x10)));
        }
    }
}

// Values 64j..64j+63 of a Q6_K block into e[j], unsigned (the stored value plus 32).
static inline void q6_k_values(const BlockQ6_K& x, __m512i e[4]) {
    const __m512i m4 = _mm512_set1_epi8(0x0F), m2 = _mm512_set1_epi8(0x03);
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        // values 128h..128h+63: low nibbles of 64 ql bytes with qh bits 0-1 and 2-3; the next
        // 64 the high nibbles with bits 4-5 and 6-7
        const __m512i l = _mm512_loadu_si512(x.ql + 64 * half);
        const __m256i h256 = load256(x.qh + 32 * half);
        const __m512i h = join(h256, _mm256_srli_epi16(h256, 2));
        e[2 * half] =
            _mm512_or_si512(_mm512_and_si512(l, m4), _mm512_slli_epi16(_mm512_and_si512(h, m2), 4));
        e[2 * half + 1] =
            _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(l, 4), m4),
                            _mm512_slli_epi16(_mm512_and_si512(_mm512_srli_epi16(h, 4), m2), 4));
    }
}

}  // namespace ml::gguf::detail
