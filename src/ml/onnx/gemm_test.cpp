#include "ml/onnx/ops/gemm.h"

#include <cmath>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

struct Case {
    int64_t m, n, k;
    bool trans_a, trans_b;
    float alpha, beta;
    int64_t items;
};

std::string describe(const Case& c) {
    return fmt::format("{}x{}x{} ta={} tb={} alpha={} beta={} items={}", c.m, c.n, c.k, c.trans_a,
                       c.trans_b, c.alpha, c.beta, c.items);
}

// Runs a case on `pool` over operands with padded leading dimensions; C's padding columns hold
// a sentinel that no block may write.
struct Product {
    static constexpr float kSentinel = -12345.0f;
    GemmShape shape;
    std::vector<float> a, b, c;
    int64_t a_size, b_size, c_size;

    explicit Product(const Case& t) {
        shape.m = t.m;
        shape.n = t.n;
        shape.k = t.k;
        shape.trans_a = t.trans_a;
        shape.trans_b = t.trans_b;
        shape.alpha = t.alpha;
        shape.beta = t.beta;
        shape.lda = (t.trans_a ? t.m : t.k) + 3;
        shape.ldb = (t.trans_b ? t.k : t.n) + 5;
        shape.ldc = t.n + 2;
        a_size = (t.trans_a ? t.k : t.m) * shape.lda;
        b_size = (t.trans_b ? t.n : t.k) * shape.ldb;
        c_size = t.m * shape.ldc;
        std::mt19937 random(static_cast<unsigned>(t.m * 131 + t.n * 7 + t.k));
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        const auto fill = [&](std::vector<float>& v, int64_t size) {
            v.resize(static_cast<std::size_t>(size * t.items));
            for (float& x : v) x = value(random);
        };
        fill(a, a_size);
        fill(b, b_size);
        fill(c, c_size);
        for (int64_t item = 0; item < t.items; ++item)
            for (int64_t i = 0; i < t.m; ++i)
                for (int64_t j = t.n; j < shape.ldc; ++j)
                    c[static_cast<std::size_t>(item * c_size + i * shape.ldc + j)] = kSentinel;
    }

    std::vector<float> run(ml::ThreadPool* pool) const {
        std::vector<float> out = c;
        std::vector<GemmOperands> batch;
        for (std::size_t item = 0; item * c_size < c.size(); ++item)
            batch.push_back(
                {a.data() + item * a_size, b.data() + item * b_size, out.data() + item * c_size});
        gemm_batch(shape, batch, pool);
        return out;
    }

    // The product summed in double.
    double expected(int64_t item, int64_t i, int64_t j) const {
        const float* pa = a.data() + item * a_size;
        const float* pb = b.data() + item * b_size;
        double sum = 0.0;
        for (int64_t p = 0; p < shape.k; ++p) {
            const float x = shape.trans_a ? pa[p * shape.lda + i] : pa[i * shape.lda + p];
            const float y = shape.trans_b ? pb[j * shape.ldb + p] : pb[p * shape.ldb + j];
            sum += double{x} * double{y};
        }
        const double before = c[static_cast<std::size_t>(item * c_size + i * shape.ldc + j)];
        return shape.alpha * sum + (shape.beta == 0.0f ? 0.0 : shape.beta * before);
    }
};

// Shapes that cut C by columns (wide), by rows (narrow and tall), over batch items (many
// small products), not at all (tiny), and with edges that are not multiples of any block.
TEST(GemmBatch, ThreadsCutTheWorkWithoutChangingTheResult) {
    const Case cases[] = {
        {37, 1001, 129, false, false, 1.0f, 0.0f, 1},  // column blocks with a ragged last one
        {999, 7, 300, false, false, 1.0f, 0.0f, 1},    // row blocks: C too narrow for columns
        {1, 3073, 769, false, false, 1.0f, 0.0f, 1},   // a single row (a question's token)
        {33, 45, 17, false, false, 1.0f, 0.0f, 12},    // batch items shared out whole
        {230, 64, 230, false, false, 1.0f, 0.0f, 5},   // blocks of several items at once
        {65, 131, 97, true, false, 1.0f, 0.0f, 1},
        {65, 131, 97, false, true, 0.5f, 1.0f, 1},
        {129, 67, 255, true, true, -2.0f, 0.25f, 2},
        {300, 300, 300, false, false, 1.0f, 1.0f, 1},  // accumulates into C
        {3, 5, 7, false, false, 1.0f, 0.0f, 1},        // below any split
        {40, 50, 0, false, false, 1.0f, 0.0f, 1},      // empty sum: zeros
    };
    ml::ThreadPool pool(4);
    for (const Case& t : cases) {
        SCOPED_TRACE(describe(t));
        const Product run(t);
        const std::vector<float> single = run.run(nullptr);
        const std::vector<float> threaded = run.run(&pool);
        for (int64_t item = 0; item < t.items; ++item)
            for (int64_t i = 0; i < t.m; ++i) {
                for (int64_t j = 0; j < t.n; ++j) {
                    const auto at =
                        static_cast<std::size_t>(item * run.c_size + i * run.shape.ldc + j);
                    const double want = run.expected(item, i, j);
                    const double bound = 1e-5 * (1.0 + std::sqrt(double(t.k)));
                    ASSERT_NEAR(single[at], want, bound) << item << ":" << i << "," << j;
                    ASSERT_NEAR(threaded[at], single[at], bound) << item << ":" << i << "," << j;
                }
                for (int64_t j = t.n; j < run.shape.ldc; ++j)
                    ASSERT_EQ(threaded[static_cast<std::size_t>(item * run.c_size +
                                                                i * run.shape.ldc + j)],
                              Product::kSentinel);
            }
    }
}

}  // namespace
}  // namespace ml::onnx::ops
