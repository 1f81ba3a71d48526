// Built with -mavx2; reached only after the CPU check in int_gemm.cpp.
#include <immintrin.h>

#include <algorithm>

#include "ml/onnx/ops/int_gemm.h"
#include "ml/simd/int_dot_x86.h"
#include "ml/simd/reduce_x86.h"

namespace ml::onnx::ops::detail {
namespace {

using simd::hsum_i32;
using simd::madd_add;

// Reads 16 int16 values (32 bytes) without any alignment requirement, filling one register with a
// chunk of a row.
__m256i load(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Reads only 16 bytes and sign-extends them to 16 int16 lanes, so an int8 row of b lines up lane
// for lane with the int16 row of a, and madd_add sees the same layout as in the int16 form.
__m256i load(const int8_t* p) {
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Pairs of int16 products summed into int32 lanes (vpmaddwd). Columns go in cache-sized
// blocks, two rows by four columns at a time (16 registers).
template <class B>
void product(int64_t m, int64_t n, int64_t kp, const int16_t* a, const B* b, int32_t* c,
             int64_t ldc) {
    // Every pair of rows rereads 64 columns of b. At kp = 640, an int16 block is 64 · 640 · 2 =
    // 81,920 bytes, and half that as int8.
    constexpr int64_t kBlock = 64;
    for (int64_t j0 = 0; j0 < n; j0 += kBlock) {
        const int64_t j1 = std::min(n, j0 + kBlock);
        int64_t i = 0;
        // Each loaded b vector feeds two rows, which halves the loads of b. When m is odd, the
        // last row is left to the single-row loop below.
        for (; i + 2 <= m; i += 2) {
            const int16_t* x0 = a + i * kp;
            const int16_t* x1 = x0 + kp;
            int64_t j = j0;
            for (; j + 4 <= j1; j += 4) {
                const B* y = b + j * kp;
                __m256i s[2][4];
#pragma GCC unroll 2
                for (int r = 0; r < 2; ++r)
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q) s[r][q] = _mm256_setzero_si256();
                // Steps of 16 values with no tail expect kp to be a multiple of kIntGemmAlign
                // (32). The zero padding adds nothing to the sums.
                for (int64_t p = 0; p < kp; p += 16) {
                    const __m256i u = load(x0 + p), w = load(x1 + p);
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q) {
                        const __m256i v = load(y + q * kp + p);
                        s[0][q] = madd_add(s[0][q], u, v);
                        s[1][q] = madd_add(s[1][q], w, v);
                    }
                }
                // Each accumulator's eight int32 lanes are reduced only after the whole row length
                // has been summed.
                for (int r = 0; r < 2; ++r)
                    for (int q = 0; q < 4; ++q) c[(i + r) * ldc + j + q] = hsum_i32(s[r][q]);
            }
            // Handles leftover columns when a block is not a multiple of four wide. With n = 70,
            // the second block is 64..69, so 64..67 go as a group and 68 and 69 come here.
            for (; j < j1; ++j) {
                const B* y = b + j * kp;
                __m256i s0 = _mm256_setzero_si256(), s1 = s0;
                for (int64_t p = 0; p < kp; p += 16) {
                    const __m256i v = load(y + p);
                    s0 = madd_add(s0, load(x0 + p), v);
                    s1 = madd_add(s1, load(x1 + p), v);
                }
                c[i * ldc + j] = hsum_i32(s0);
                c[(i + 1) * ldc + j] = hsum_i32(s1);
            }
        }
        // Runs for the odd last row, and carries the whole product when m = 1.
        for (; i < m; ++i) {
            const int16_t* x = a + i * kp;
            int64_t j = j0;
            // Four columns at a time, so four sums are in flight (a decoder step has one row).
            for (; j + 4 <= j1; j += 4) {
                const B* y = b + j * kp;
                __m256i s[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(),
                                _mm256_setzero_si256(), _mm256_setzero_si256()};
                for (int64_t p = 0; p < kp; p += 16) {
                    const __m256i u = load(x + p);
#pragma GCC unroll 4
                    for (int q = 0; q < 4; ++q) s[q] = madd_add(s[q], u, load(y + q * kp + p));
                }
                for (int q = 0; q < 4; ++q) c[i * ldc + j + q] = hsum_i32(s[q]);
            }
            for (; j < j1; ++j) {
                const B* y = b + j * kp;
                __m256i s = _mm256_setzero_si256();
                for (int64_t p = 0; p < kp; p += 16) s = madd_add(s, load(x + p), load(y + p));
                c[i * ldc + j] = hsum_i32(s);
            }
        }
    }
}

}  // namespace

// Both entry points instantiate the same template, and B picks which load overload is used.
void int_gemm_avx2(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b, int32_t* c,
                   int64_t ldc) {
    product(m, n, kp, a, b, c, ldc);
}

void int_gemm_avx2_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                      int32_t* c, int64_t ldc) {
    product(m, n, kp, a, b, c, ldc);
}

}  // namespace ml::onnx::ops::detail
