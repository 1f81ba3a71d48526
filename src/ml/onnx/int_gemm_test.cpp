/*
 * Checks that each integer matrix-product variant, and the threaded int_gemm entry point, return
 * exactly the product computed here in 64 bits. make_operands lays out a as m rows and b as n rows
 * (one per output column), each kp = int_gemm_padded(k) long and zero past k, so the padding adds
 * nothing to a sum. Each shape runs twice: once with b as int16 in [-255, 255] and once as int8 in
 * [-128, 127], converted from the same int16 values. The first test also checks that no variant
 * writes past n columns of a wider output row.
 */
#include "ml/onnx/ops/int_gemm.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

struct Operands {
    // m, n and k are the product's logical shape; kp is the padded depth each row is stored with.
    int64_t m, n, k, kp;
    // a holds m*kp elements and b holds n*kp, both zero past column k of each row.
    std::vector<int16_t> a, b;
    // Row-major m by n, with no ldc gap.
    std::vector<int64_t> expected;  // summed in 64 bits
};

// Values span the whole range of an 8-bit value minus an 8-bit zero point.
// `b_range` 127: b fits int8 (weights without a zero point) for the int8 form.
Operands make_operands(int64_t m, int64_t n, int64_t k, unsigned seed, int b_range = 255) {
    Operands o{m, n, k, int_gemm_padded(k), {}, {}, {}};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-255, 255);
    // With b_range 127 the range is [-128, 127], the full int8 range; the default gives [-255,
    // 255], the same as a.
    std::uniform_int_distribution<int> b_value(-b_range - (b_range == 127 ? 1 : 0), b_range);
    // assign zero-fills, so entries k..kp-1 of every row stay zero.
    o.a.assign(static_cast<std::size_t>(m * o.kp), 0);
    o.b.assign(static_cast<std::size_t>(n * o.kp), 0);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t p = 0; p < k; ++p)
            o.a[static_cast<std::size_t>(i * o.kp + p)] = static_cast<int16_t>(value(random));
    for (int64_t j = 0; j < n; ++j)
        for (int64_t p = 0; p < k; ++p)
            o.b[static_cast<std::size_t>(j * o.kp + p)] = static_cast<int16_t>(b_value(random));
    // The extremes at the start of each row: the worst case for an int32 lane.
    for (int64_t p = 0; p < std::min<int64_t>(k, 8); ++p) {
        // Only a's first row and b's first row get these values, in up to 8 entries. The product
        // at (0,0) then starts with eight terms of -255 * -255 = 65025, or -255 * -128 = 32640 in
        // the int8 form.
        o.a[static_cast<std::size_t>(p)] = -255;
        o.b[static_cast<std::size_t>(p)] = static_cast<int16_t>(b_range == 127 ? -128 : -255);
    }
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            // Accumulated in int64. At k = 4096 the largest magnitude is 4096 * 65025 =
            // 266,342,400, which still fits int32, so an exact match is expected.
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
    } shapes[] = {{1, 1, 1},    {3, 5, 7},   {4, 4, 32},     {2, 9, 33},
                  {7, 13, 100}, {5, 70, 64}, {16, 17, 1024}, {1, 3, 4096}};
    // The list must begin with the variant named "scalar"; the loop below covers it along with
    // every other variant.
    ASSERT_STREQ(int_gemm_variants().front().name, "scalar");
    for (const IntGemmVariant& variant : int_gemm_variants()) {
        for (const auto& s : shapes) {
            SCOPED_TRACE(testing::Message()
                         << variant.name << " " << s.m << "x" << s.n << "x" << s.k);
            for (const bool narrow : {false, true}) {
                SCOPED_TRACE(narrow ? "int8 b" : "int16 b");
                // The seed comes from the shape, e.g. 3x5x7 gives 3*131+7 = 400, so each shape
                // gets its own repeatable data and both forms of one shape share it.
                const Operands o = make_operands(
                    s.m, s.n, s.k, static_cast<unsigned>(s.m * 131 + s.k), narrow ? 127 : 255);
                // A wider output row (ldc) than n catches writes past a row.
                const int64_t ldc = s.n + 3;
                // -1 marks the cells a variant must leave alone.
                std::vector<int32_t> c(static_cast<std::size_t>(s.m * ldc), -1);
                if (narrow) {
                    // Element-wise narrowing. Every b value lies in [-128, 127] here, so nothing
                    // wraps.
                    const std::vector<int8_t> b8(o.b.begin(), o.b.end());
                    // Both function forms take kp, not k, as the depth.
                    variant.fn8(s.m, s.n, o.kp, o.a.data(), b8.data(), c.data(), ldc);
                } else {
                    variant.fn(s.m, s.n, o.kp, o.a.data(), o.b.data(), c.data(), ldc);
                }
                for (int64_t i = 0; i < s.m; ++i) {
                    for (int64_t j = 0; j < s.n; ++j)
                        ASSERT_EQ(c[static_cast<std::size_t>(i * ldc + j)],
                                  o.expected[static_cast<std::size_t>(i * s.n + j)])
                            << "at " << i << "," << j;
                    // The three cells past n in each row must still hold -1.
                    for (int64_t j = s.n; j < ldc; ++j)
                        ASSERT_EQ(c[static_cast<std::size_t>(i * ldc + j)], -1);
                }
            }
        }
    }
}

TEST(IntGemm, ThreadsSplitRowsOrColumnsWithoutChangingTheResult) {
    // Four workers, so int_gemm has the option to split the work.
    ml::ThreadPool pool(4);
    const struct {
        int64_t m, n, k;
    } shapes[] = {
        {128, 256, 300},  // a small b: split by rows
        {1001, 8, 40},    // few columns: by rows, in uneven blocks
        {64, 900, 300},   // a large b: by columns
        {2, 8000, 300},   // one or two rows: by columns
    };
    for (const auto& s : shapes) {
        for (const bool narrow : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << s.m << "x" << s.n << "x" << s.k << (narrow ? " int8 b" : ""));
            const Operands o = make_operands(s.m, s.n, s.k, 7, narrow ? 127 : 255);
            // ldc equals n here, and every cell is compared, so none may be left unwritten.
            std::vector<int32_t> c(static_cast<std::size_t>(s.m * s.n));
            if (narrow) {
                const std::vector<int8_t> b8(o.b.begin(), o.b.end());
                int_gemm(s.m, s.n, o.kp, o.a.data(), b8.data(), c.data(), s.n, &pool);
            } else {
                int_gemm(s.m, s.n, o.kp, o.a.data(), o.b.data(), c.data(), s.n, &pool);
            }
            for (std::size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i], o.expected[i]) << i;
        }
    }
}

}  // namespace
}  // namespace ml::onnx::ops
