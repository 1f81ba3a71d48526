#include "ml/onnx/ops/packed_gemm.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

struct Case {
    int64_t m, n, k;
    bool transposed;
    float alpha, beta;
};

// One product over operands with padded leading dimensions. C's padding columns hold a
// sentinel no tile may write; with beta 0, C starts as NaN, which must not reach the result.
struct Product {
    static constexpr float kSentinel = -12345.0f;
    Case t;
    int64_t lda, ldb, ldc;
    std::vector<float> a, b, c;
    PackedMatrix packed;

    explicit Product(const Case& c_) : t(c_) {
        lda = t.k + 3;
        ldb = (t.transposed ? t.k : t.n) + 5;
        ldc = t.n + 2;
        std::mt19937 random(static_cast<unsigned>(t.m * 131 + t.n * 7 + t.k));
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        a.resize(static_cast<std::size_t>(t.m * lda));
        b.resize(static_cast<std::size_t>((t.transposed ? t.n : t.k) * ldb));
        c.resize(static_cast<std::size_t>(t.m * ldc));
        for (float& x : a) x = value(random);
        for (float& x : b) x = value(random);
        for (int64_t i = 0; i < t.m; ++i)
            for (int64_t j = 0; j < ldc; ++j)
                c[static_cast<std::size_t>(i * ldc + j)] =
                    j >= t.n ? kSentinel
                             : (t.beta == 0.0f ? std::numeric_limits<float>::quiet_NaN()
                                               : value(random));
        packed = PackedMatrix::pack(b.data(), t.k, t.n, ldb, t.transposed);
    }

    std::vector<float> run(const PackedGemmVariant& variant, ml::ThreadPool* pool) const {
        std::vector<float> out = c;
        packed_gemm(t.m, a.data(), lda, packed, out.data(), ldc, t.alpha, t.beta, pool, variant);
        return out;
    }

    double expected(int64_t i, int64_t j) const {
        double sum = 0.0;
        for (int64_t p = 0; p < t.k; ++p) {
            const float y = t.transposed ? b[static_cast<std::size_t>(j * ldb + p)]
                                         : b[static_cast<std::size_t>(p * ldb + j)];
            sum += double{a[static_cast<std::size_t>(i * lda + p)]} * double{y};
        }
        const double before = c[static_cast<std::size_t>(i * ldc + j)];
        return t.alpha * sum + (t.beta == 0.0f ? 0.0 : t.beta * before);
    }
};

// Every variant the CPU has, on one thread and on four, against a sum in double: ragged last
// panels, row counts that are not multiples of any kernel's rows, a single row (a question's
// token), weights given transposed, alpha and beta, a sum long enough that a block walks one
// panel at a time, and products narrow enough to be cut by rows.
TEST(PackedGemm, EveryVariantMatchesADoubleSum) {
    const Case cases[] = {
        {1, 3073, 769, false, 1.0f, 0.0f},   // one row, a ragged last panel
        {16, 768, 768, false, 1.0f, 0.0f},   // a question's projection
        {37, 1001, 129, false, 1.0f, 0.0f},  // rows and columns off every block size
        {230, 96, 3072, false, 1.0f, 0.0f},  // a chunk's down projection: one panel a group
        {999, 7, 300, false, 1.0f, 0.0f},    // one narrow panel, cut by rows
        {65, 131, 97, true, 0.5f, 1.0f},     // transposed weights, accumulated into C
        {129, 67, 255, true, -2.0f, 0.25f},  // scaled both ways
        {5, 33, 1, false, 1.0f, 0.0f},       // a sum of one term
        {3, 5, 7, false, 1.0f, 0.0f},        // below any split
    };
    ml::ThreadPool pool(4);
    for (const PackedGemmVariant& variant : packed_gemm_variants())
        for (const Case& t : cases) {
            SCOPED_TRACE(fmt::format("{} {}x{}x{} transposed={} alpha={} beta={}", variant.name,
                                     t.m, t.n, t.k, t.transposed, t.alpha, t.beta));
            const Product product(t);
            const std::vector<float> single = product.run(variant, nullptr);
            const std::vector<float> threaded = product.run(variant, &pool);
            const double bound = 1e-5 * (1.0 + std::sqrt(double(t.k)));
            for (int64_t i = 0; i < t.m; ++i) {
                for (int64_t j = 0; j < t.n; ++j) {
                    const auto at = static_cast<std::size_t>(i * product.ldc + j);
                    ASSERT_NEAR(single[at], product.expected(i, j), bound) << i << "," << j;
                    // Each element is one kernel's sum, whatever thread ran it.
                    ASSERT_EQ(threaded[at], single[at]) << i << "," << j;
                }
                for (int64_t j = t.n; j < product.ldc; ++j)
                    ASSERT_EQ(threaded[static_cast<std::size_t>(i * product.ldc + j)],
                              Product::kSentinel)
                        << i << "," << j;
            }
        }
}

TEST(PackedGemm, AnEmptySumScalesC) {
    struct Empty {
        float beta, before, after;
    };
    const Empty cases[] = {{0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f},
                           {0.5f, 3.0f, 1.5f}};
    for (const Empty& e : cases) {
        const PackedMatrix packed = PackedMatrix::pack(nullptr, 0, 3, 3, false);
        std::vector<float> c(6, e.before);
        packed_gemm(2, nullptr, 0, packed, c.data(), 3, 1.0f, e.beta, nullptr);
        for (float v : c) EXPECT_EQ(v, e.after) << e.beta;
    }
}

}  // namespace
}  // namespace ml::onnx::ops
