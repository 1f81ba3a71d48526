// Built with AVX-512BW flags; reached only after the CPU check in int_gemm.cpp.
#include "ml/onnx/ops/int_gemm.h"
#include "ml/onnx/ops/int_gemm_avx512_loop.h"
#include "ml/simd/int_dot_x86.h"

namespace ml::onnx::ops::detail {
namespace {

struct MaddAdd {
    static __m512i step(__m512i acc, __m512i x, __m512i y) { return simd::madd_add(acc, x, y); }
};

}  // namespace

void int_gemm_avx512bw(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                       int32_t* c, int64_t ldc) {
    product<MaddAdd>(m, n, kp, a, b, c, ldc);
}

void int_gemm_avx512bw_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                          int32_t* c, int64_t ldc) {
    product<MaddAdd>(m, n, kp, a, b, c, ldc);
}

}  // namespace ml::onnx::ops::detail
