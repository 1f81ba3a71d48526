#include "ml/onnx/ops/int_gemm.h"

#include <algorithm>
#include <vector>

#include "ml/simd/dispatch.h"
#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace detail {

namespace {

template <class B>
void scalar_product(int64_t m, int64_t n, int64_t kp, const int16_t* a, const B* b, int32_t* c,
                    int64_t ldc) {
    for (int64_t i = 0; i < m; ++i) {
        const int16_t* x = a + i * kp;
        for (int64_t j = 0; j < n; ++j) {
            const B* y = b + j * kp;
            int32_t sum = 0;
            for (int64_t p = 0; p < kp; ++p) sum += int32_t{x[p]} * int32_t{y[p]};
            c[i * ldc + j] = sum;
        }
    }
}

}  // namespace

void int_gemm_scalar(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b,
                     int32_t* c, int64_t ldc) {
    scalar_product(m, n, kp, a, b, c, ldc);
}

void int_gemm_scalar_i8(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b,
                        int32_t* c, int64_t ldc) {
    scalar_product(m, n, kp, a, b, c, ldc);
}

}  // namespace detail

namespace {

std::vector<IntGemmVariant> probe() {
    using enum simd::Extensions;
    return simd::runnable<IntGemmVariant>({
        {None, {"scalar", detail::int_gemm_scalar, detail::int_gemm_scalar_i8}},
        {Avx2, {"avx2", detail::int_gemm_avx2, detail::int_gemm_avx2_i8}},
        {Avx512f | Avx512bw, {"avx512bw", detail::int_gemm_avx512bw, detail::int_gemm_avx512bw_i8}},
        {Avx512f | Avx512bw | Avx512vnni,
         {"avx512vnni", detail::int_gemm_avx512vnni, detail::int_gemm_avx512vnni_i8}},
    });
}

}  // namespace

std::span<const IntGemmVariant> int_gemm_variants() {
    static const std::vector<IntGemmVariant> variants = probe();
    return variants;
}

const IntGemmVariant& int_gemm_best() {
    return int_gemm_variants().back();
}

namespace {

// Bytes of b that fit beside a block of a's rows in one thread's cache.
constexpr int64_t kSmallB = int64_t{256} << 10;

template <class B, class Fn>
void split(int64_t m, int64_t n, int64_t kp, const int16_t* a, const B* b, int32_t* c, int64_t ldc,
           ml::ThreadPool* pool, Fn fn) {
    if (!pool || pool->size() < 2 || m * n * kp < kIntGemmThreadedWork)
        return fn(m, n, kp, a, b, c, ldc);
    // Each thread takes whole columns, so it reads only its part of b (the weights, the large
    // operand). A product with few columns, or with a b small enough to stay in every
    // thread's cache (a convolution's few filters over many positions), splits its rows
    // instead, so that no two threads read the same rows of a.
    const bool small_b = n * kp * static_cast<int64_t>(sizeof(B)) <= kSmallB &&
                         m >= static_cast<int64_t>(16 * pool->size());
    if (n >= static_cast<int64_t>(4 * pool->size()) && !small_b) {
        pool->parallel_for(
            static_cast<std::size_t>(n),
            [&](std::size_t begin, std::size_t end) {
                const auto j = static_cast<int64_t>(begin);
                fn(m, static_cast<int64_t>(end) - j, kp, a, b + j * kp, c + j, ldc);
            },
            16);
        return;
    }
    pool->parallel_for(
        static_cast<std::size_t>(m),
        [&](std::size_t begin, std::size_t end) {
            const auto i = static_cast<int64_t>(begin);
            fn(static_cast<int64_t>(end) - i, n, kp, a + i * kp, b, c + i * ldc, ldc);
        },
        16);
}

}  // namespace

void int_gemm(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int16_t* b, int32_t* c,
              int64_t ldc, ml::ThreadPool* pool) {
    split(m, n, kp, a, b, c, ldc, pool, int_gemm_best().fn);
}

void int_gemm(int64_t m, int64_t n, int64_t kp, const int16_t* a, const int8_t* b, int32_t* c,
              int64_t ldc, ml::ThreadPool* pool) {
    split(m, n, kp, a, b, c, ldc, pool, int_gemm_best().fn8);
}

}  // namespace ml::onnx::ops
