// Built with AVX-512 VNNI flags; reached only after the CPU check in int_gemm.cpp.
#include "ml/onnx/ops/int_gemm.h"
#include "ml/onnx/ops/int_gemm_avx512_loop.h"

namespace ml::onnx::ops::detail {
namespace {

struct Vnni {
    static __m512i step(__m512i acc, __m512i x, __m512i y) {
        return _mm512_dpwssd_epi32(acc, x, y);
    }
};

}  // namespace

void int_gemm_avx512vnni(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                         int32_t* c, int64_t ldc) {
    product<Vnni>(m, n, kp, a, b, c, ldc);
}

void int_gemm_avx512vnni_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                            int32_t* c, int64_t ldc) {
    product<Vnni>(m, n, kp, a, b, c, ldc);
}

}  // namespace ml::onnx::ops::detail
