#pragma once

#include <cstdint>
#include <span>

namespace ml {
class ThreadPool;
}

namespace ml::onnx::ops {

// Integer products, exact in int32. Operands are packed as rows of int16 values (the 8-bit
// value minus its zero point, so |v| <= 255), each row padded with zeros to a multiple of
// kIntGemmAlign; a sum of K such products stays exact for K below 33,000.
inline constexpr int64_t kIntGemmAlign = 32;

inline int64_t int_gemm_padded(int64_t k) {
    return (k + kIntGemmAlign - 1) / kIntGemmAlign * kIntGemmAlign;
}

// c[i * ldc + j] = Σ_p a[i * kp + p] · b[j * kp + p] for i < m, j < n.
using IntGemmFn = void (*)(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                           int32_t* c, int64_t ldc);
// The same with b held as int8 (weights without a zero point), widened as it is read: a
// quarter of the memory of the int16 form.
using IntGemmFn8 = void (*)(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                            int32_t* c, int64_t ldc);

struct IntGemmVariant {
    const char* name;  // "scalar", "avx2", "avx512bw", "avx512vnni"
    IntGemmFn fn;
    IntGemmFn8 fn8;
};

// The variants this CPU runs, scalar first and the fastest last.
std::span<const IntGemmVariant> int_gemm_variants();
// The fastest variant, chosen once.
const IntGemmVariant& int_gemm_best();

// Products below this many multiply-adds stay on the calling thread: waking the workers costs
// more. A decoder step's LSTM products (1 × 2560 × 640) are above it, its smallest below.
inline constexpr int64_t kIntGemmThreadedWork = int64_t{1} << 19;

// The product over `pool` (null: the calling thread), split by rows of a or of b.
void int_gemm(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b, int32_t* c,
              int64_t ldc, ml::ThreadPool* pool);
void int_gemm(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b, int32_t* c,
              int64_t ldc, ml::ThreadPool* pool);

namespace detail {
void int_gemm_scalar_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                        int32_t* c, int64_t ldc);
void int_gemm_scalar(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                     int32_t* c, int64_t ldc);
void int_gemm_avx2_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                      int32_t* c, int64_t ldc);
void int_gemm_avx2(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b, int32_t* c,
                   int64_t ldc);
void int_gemm_avx512bw_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                          int32_t* c, int64_t ldc);
void int_gemm_avx512bw(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                       int32_t* c, int64_t ldc);
void int_gemm_avx512vnni_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                            int32_t* c, int64_t ldc);
void int_gemm_avx512vnni(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                         int32_t* c, int64_t ldc);
}  // namespace detail

}  // namespace ml::onnx::ops
