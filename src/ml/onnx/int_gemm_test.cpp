#include "ml/onnx/ops/int_gemm.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ml/gguf/thread_pool.h"

namespace ml::onnx::ops {
namespace {

struct Operands {
    int64_t m, n, k, kp;
    std::vector<int16_t> a, b;
    std::vector<int64_t> expected;  // summed in 64 bits
};

// Values span the whole range of an 8-bit value minus an 8-bit zero point.
Operands make_operands(int64_t m, int64_t n, int64_t k, unsigned seed) {
    Operands o{m, n, k, int_gemm_padded(k), {}, {}, {}};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-255, 255);
    o.a.assign(static_cast<std::size_t>(m * o.kp), 0);
    o.b.assign(static_cast<std::size_t>(n * o.kp), 0);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t p = 0; p < k; ++p)
            o.a[static_cast<std::size_t>(i * o.kp + p)] = static_cast<int16_t>(value(random));
    for (int64_t j = 0; j < n; ++j)
        for (int64_t p = 0; p < k; ++p)
            o.b[static_cast<std::size_t>(j * o.kp + p)] = static_cast<int16_t>(value(random));
    // The extremes at the start of each row: the worst case for an int32 lane.
    for (int64_t p = 0; p < std::min<int64_t>(k, 8); ++p) {
        o.a[static_cast<std::size_t>(p)] = -255;
        o.b[static_cast<std::size_t>(p)] = -255;
    }
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            int64_t sum = 0;
            for (int64_t p = 0; p < k; ++p)
                sum += int64_t{o.a[static_cast<std::size_t>(i * o.kp + p)]} *
                       o.b[static_cast<std::size_t>(j * o.kp + p)];
            o.expected.push_back(sum);
        }
    return o;
}

TEST(IntGemm, EveryVariantIsExact) {
    const struct {
        int64_t m, n, k;
    } shapes[] = {{1, 1, 1},    {3, 5, 7},      {4, 4, 32},  {2, 9, 33},
                  {7, 13, 100}, {16, 17, 1024}, {1, 3, 4096}};
    ASSERT_STREQ(int_gemm_variants().front().name, "scalar");
    for (const IntGemmVariant& variant : int_gemm_variants()) {
        for (const auto& s : shapes) {
            SCOPED_TRACE(testing::Message()
                         << variant.name << " " << s.m << "x" << s.n << "x" << s.k);
            const Operands o = make_operands(s.m, s.n, s.k, static_cast<unsigned>(s.m * 131 + s.k));
            // A wider output row (ldc) than n catches writes past a row.
            const int64_t ldc = s.n + 3;
            std::vector<int32_t> c(static_cast<std::size_t>(s.m * ldc), -1);
            variant.fn(s.m, s.n, o.kp, o.a.data(), o.b.data(), c.data(), ldc);
            for (int64_t i = 0; i < s.m; ++i) {
                for (int64_t j = 0; j < s.n; ++j)
                    ASSERT_EQ(c[static_cast<std::size_t>(i * ldc + j)],
                              o.expected[static_cast<std::size_t>(i * s.n + j)])
                        << "at " << i << "," << j;
                for (int64_t j = s.n; j < ldc; ++j)
                    ASSERT_EQ(c[static_cast<std::size_t>(i * ldc + j)], -1);
            }
        }
    }
}

TEST(IntGemm, ThreadsSplitRowsOrColumnsWithoutChangingTheResult) {
    gguf::ThreadPool pool(4);
    for (const auto& [m, n] : {std::pair<int64_t, int64_t>{64, 96}, {2, 500}}) {
        const Operands o = make_operands(m, n, 300, 7);
        std::vector<int32_t> c(static_cast<std::size_t>(m * n));
        int_gemm(m, n, o.kp, o.a.data(), o.b.data(), c.data(), n, &pool);
        for (std::size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i], o.expected[i]) << m << "x" << n;
    }
}

}  // namespace
}  // namespace ml::onnx::ops
