#include "ml/whisper/detail/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ml/whisper/tensor_type.h"

namespace ml::whisper {
namespace {

std::vector<std::byte> random_row(TensorType type, int64_t n, std::mt19937& rng) {
    std::vector<std::byte> row(static_cast<size_t>(row_bytes(type, n)));
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : row) b = static_cast<std::byte>(byte(rng));
    // Keep the f16 scales (and f16 values) finite and small.
    const int64_t bytes = block_bytes(type);
    auto put_half = [&](size_t at, float v) {
        const uint16_t h = fp32_to_fp16(v);
        std::memcpy(row.data() + at, &h, 2);
    };
    std::normal_distribution<float> normal(0.0f, 0.5f);
    if (type == TensorType::F16) {
        for (int64_t i = 0; i < n; ++i) put_half(static_cast<size_t>(2 * i), normal(rng));
    } else if (type == TensorType::F32) {
        for (int64_t i = 0; i < n; ++i) {
            const float v = normal(rng);
            std::memcpy(row.data() + 4 * i, &v, 4);
        }
    } else {
        for (int64_t b = 0; b < n / 32; ++b) {
            put_half(static_cast<size_t>(b * bytes), 0.01f + std::abs(normal(rng)) * 0.05f);
            if (type == TensorType::Q4_1 || type == TensorType::Q5_1)
                put_half(static_cast<size_t>(b * bytes + 2), normal(rng) * 0.1f);
        }
    }
    return row;
}

// The vector kernels agree with the portable ones for every stored type.
TEST(Kernels, VectorAndPortableKernelsAgree) {
    if (!detail::cpu_has_avx2()) GTEST_SKIP() << "CPU without AVX2/FMA/F16C";
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const int64_t n = 384 + 32;
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = normal(rng);
    for (TensorType type : {TensorType::F32, TensorType::F16, TensorType::Q4_0, TensorType::Q4_1,
                            TensorType::Q5_0, TensorType::Q5_1, TensorType::Q8_0}) {
        SCOPED_TRACE(std::string(tensor_type_name(type)));
        const auto row = random_row(type, n, rng);
        std::vector<float> scalar(static_cast<size_t>(n)), vector(static_cast<size_t>(n));
        dequantize_row(type, row.data(), scalar);
        detail::dequantize_avx2(type, row.data(), vector.data(), n);
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(scalar[i], vector[i]) << i;
        const float a = detail::dot_row_scalar(type, row.data(), x.data(), n);
        const float b = detail::dot_row_avx2(type, row.data(), x.data(), n);
        EXPECT_NEAR(a, b, 1e-4f * (1.0f + std::abs(a)));
        if (detail::cpu_has_avx512()) {
            const float c = detail::dot_row_avx512(type, row.data(), x.data(), n);
            EXPECT_NEAR(a, c, 1e-4f * (1.0f + std::abs(a)));
        }
    }
}

// The AVX-512 f32 and f16 rows are the AVX2 kernels' sums to the bit, on widths that end on the
// 16-value step, past it by 8 values (the f32 kernel's half step) and on a scalar tail.
TEST(Kernels, WideFloatRowsSumAsTheAvx2Kernels) {
    if (!detail::cpu_has_avx512()) GTEST_SKIP() << "CPU without AVX-512";
    std::mt19937 rng(17);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (TensorType type : {TensorType::F32, TensorType::F16}) {
        for (int64_t n : {int64_t{16}, int64_t{384}, int64_t{75}, int64_t{70}, int64_t{5}}) {
            SCOPED_TRACE(::testing::Message() << tensor_type_name(type) << " n=" << n);
            const auto row = random_row(type, n, rng);
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x) v = normal(rng);
            EXPECT_EQ(detail::dot_row_avx512(type, row.data(), x.data(), n),
                      detail::dot_row_avx2(type, row.data(), x.data(), n));
        }
    }
}

// One weight row against several activation rows (the beams of a step): each result equals
// the one-row dot, for 1 to 9 rows (whole and partial groups of the kernel's row tile) and
// widths with and without a vector tail.
TEST(Kernels, SeveralRowKernelsAgreeWithTheOneRowDot) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (TensorType type : {TensorType::F32, TensorType::F16, TensorType::Q4_0, TensorType::Q4_1,
                            TensorType::Q5_0, TensorType::Q5_1, TensorType::Q8_0}) {
        for (int64_t n : {int64_t{32}, int64_t{416}, int64_t{70}}) {
            if (n % block_values(type) != 0) continue;
            for (int64_t count : {1, 3, 5, 8, 9}) {
                SCOPED_TRACE(::testing::Message()
                             << tensor_type_name(type) << " n=" << n << " rows=" << count);
                const auto row = random_row(type, n, rng);
                const int64_t stride = n + 3;
                std::vector<float> x(static_cast<size_t>(count * stride));
                for (float& v : x) v = normal(rng);
                std::vector<float> scalar(static_cast<size_t>(count), -1.0f);
                std::vector<float> vector(static_cast<size_t>(count), -1.0f);
                std::vector<float> wide(static_cast<size_t>(count + 1), -1.0f);
                detail::dot_rows_scalar(type, row.data(), x.data(), stride, count, n,
                                        scalar.data());
                if (detail::cpu_has_avx2())
                    detail::dot_rows_avx2(type, row.data(), x.data(), stride, count, n,
                                          vector.data());
                if (detail::cpu_has_avx512())
                    detail::dot_rows_avx512(type, row.data(), x.data(), stride, count, n,
                                            wide.data());
                for (int64_t r = 0; r < count; ++r) {
                    const float want =
                        detail::dot_row_scalar(type, row.data(), x.data() + r * stride, n);
                    const float bound = 1e-4f * (1.0f + std::abs(want));
                    EXPECT_NEAR(scalar[r], want, bound) << r;
                    if (detail::cpu_has_avx2()) {
                        EXPECT_NEAR(vector[r], want, bound) << r;
                    }
                    // a beam's row sums as that sequence alone would
                    if (detail::cpu_has_avx512()) {
                        EXPECT_EQ(wide[r], detail::dot_row_avx512(type, row.data(),
                                                                  x.data() + r * stride, n))
                            << r;
                    }
                }
                EXPECT_EQ(wide[count], -1.0f) << "written past the last row";
            }
        }
    }
}

// Many weight rows against one activation row, and many f16 keys against one query: each
// result is the one-row dot bit for bit, so a product gives the same values however its rows
// are split over threads (1, 3 and 65 rows; widths with and without a vector tail).
TEST(Kernels, ManyRowKernelsEqualTheOneRowDot) {
    std::mt19937 rng(13);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (TensorType type : {TensorType::F32, TensorType::F16, TensorType::Q4_0, TensorType::Q4_1,
                            TensorType::Q5_0, TensorType::Q5_1, TensorType::Q8_0}) {
        for (int64_t n : {int64_t{32}, int64_t{416}, int64_t{70}}) {
            if (n % block_values(type) != 0) continue;
            for (int64_t rows : {1, 3, 65}) {
                SCOPED_TRACE(::testing::Message()
                             << tensor_type_name(type) << " n=" << n << " rows=" << rows);
                std::vector<std::byte> w;
                for (int64_t r = 0; r < rows; ++r) {
                    const auto row = random_row(type, n, rng);
                    w.insert(w.end(), row.begin(), row.end());
                }
                const int64_t stride = row_bytes(type, n);
                std::vector<float> x(static_cast<size_t>(n));
                for (float& v : x) v = normal(rng);
                std::vector<float> y(static_cast<size_t>(rows + 1), -1.0f);
                detail::dot_each_row(type, w.data(), stride, rows, x.data(), n, y.data());
                for (int64_t r = 0; r < rows; ++r)
                    EXPECT_EQ(y[r], detail::dot_row(type, w.data() + r * stride, x.data(), n)) << r;
                EXPECT_EQ(y[rows], -1.0f) << "written past the last row";
                if (type != TensorType::F16) continue;
                const auto* keys = reinterpret_cast<const uint16_t*>(w.data());
                std::vector<float> scores(static_cast<size_t>(rows + 1), -1.0f);
                detail::dot_keys_f16(keys, x.data(), rows, n, scores.data());
                EXPECT_EQ(scores, y);
                if (!detail::cpu_has_avx2()) continue;
                detail::dot_each_row_avx2(type, w.data(), stride, rows, x.data(), n, y.data());
                detail::dot_keys_f16_avx2(keys, x.data(), rows, n, scores.data());
                for (int64_t r = 0; r < rows; ++r) {
                    const float want =
                        detail::dot_row_scalar(type, w.data() + r * stride, x.data(), n);
                    EXPECT_NEAR(y[r], want, 1e-4f * (1.0f + std::abs(want))) << r;
                    EXPECT_EQ(scores[r], y[r]) << r;
                }
            }
        }
    }
}

// Scores and weighted sums of several queries at once give each query what it gets alone, bit for
// bit (a beam's attention does not depend on its companions): 1 to 9 queries, around the
// kernels' row groups, on head widths that end on the 64-column tile, past it, and off the
// vector width.
TEST(Kernels, AttentionOfSeveralQueriesEqualsEachAlone) {
    std::mt19937 rng(19);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int64_t count : {1, 3, 5, 8, 9}) {
        for (int64_t d : {64, 72, 70}) {
            SCOPED_TRACE(::testing::Message() << count << " queries of " << d);
            const int64_t n = 37, q_stride = d + 5;
            std::vector<uint16_t> k(static_cast<size_t>(n * d)), v(k.size());
            for (auto& h : k) h = fp32_to_fp16(normal(rng));
            for (auto& h : v) h = fp32_to_fp16(normal(rng));
            std::vector<float> q(static_cast<size_t>(count * q_stride));
            for (float& x : q) x = normal(rng);
            std::vector<float> scores(static_cast<size_t>(count * n + 1), 7.0f);
            detail::dot_keys_f16_rows(k.data(), q.data(), q_stride, count, n, d, scores.data(), n);
            std::vector<float> out(static_cast<size_t>(count * q_stride), 7.0f);
            detail::weighted_sum_f16_rows(scores.data(), n, count, v.data(), n, d, d, out.data(),
                                          q_stride);
            EXPECT_EQ(scores[static_cast<size_t>(count * n)], 7.0f) << "written past the scores";
            for (int64_t r = 0; r < count; ++r) {
                std::vector<float> alone(static_cast<size_t>(n)), sum(static_cast<size_t>(d));
                detail::dot_keys_f16(k.data(), q.data() + r * q_stride, n, d, alone.data());
                for (int64_t j = 0; j < n; ++j) ASSERT_EQ(scores[r * n + j], alone[j]) << r;
                detail::weighted_sum_f16(scores.data() + r * n, v.data(), n, d, d, sum.data());
                for (int64_t i = 0; i < d; ++i) ASSERT_EQ(out[r * q_stride + i], sum[i]) << r;
                for (int64_t i = d; i < q_stride; ++i)
                    ASSERT_EQ(out[r * q_stride + i], 7.0f) << "wrote between rows";
            }
        }
    }
}

// The f16 attention kernels against the portable ones: 1, 3 and 65 rows, and widths that end
// on the 64-column register tile, past it by a vector, and on a scalar tail.
TEST(Kernels, HalfPrecisionAttentionKernelsAgree) {
    if (!detail::cpu_has_avx2()) GTEST_SKIP() << "CPU without AVX2/FMA/F16C";
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int64_t rows : {1, 3, 65}) {
        for (int64_t d : {64, 72, 70, 384}) {
            SCOPED_TRACE(::testing::Message() << rows << " rows of " << d);
            const int64_t stride = d + 6;
            std::vector<uint16_t> v(static_cast<size_t>(rows * stride));
            for (auto& h : v) h = fp32_to_fp16(normal(rng));
            std::vector<float> w(static_cast<size_t>(rows));
            for (float& x : w) x = std::abs(normal(rng));
            std::vector<float> scalar(static_cast<size_t>(d)), vector(static_cast<size_t>(d), 7.0f);
            detail::weighted_sum_f16_scalar(w.data(), v.data(), rows, stride, d, scalar.data());
            detail::weighted_sum_f16_avx2(w.data(), v.data(), rows, stride, d, vector.data());
            for (int64_t i = 0; i < d; ++i)
                ASSERT_NEAR(scalar[i], vector[i], 1e-5f * (1.0f + std::abs(scalar[i]))) << i;
        }
    }
    // Rounding to f16 is the portable conversion bit for bit: ties, subnormals, overflow.
    std::vector<float> x{0.0f,
                         -0.0f,
                         1.0f + 1.0f / 2048,
                         1.0f + 3.0f / 2048,
                         65504.0f,
                         65520.0f,
                         1e6f,
                         -1e6f,
                         3e-8f,
                         6.0e-5f,
                         -2.5e-6f,
                         INFINITY};
    for (int i = 0; i < 29; ++i) x.push_back(normal(rng) * 100.0f);
    std::vector<uint16_t> out(x.size());
    detail::to_f16_avx2(x.data(), out.data(), static_cast<int64_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(out[i], fp32_to_fp16(x[i])) << x[i];
}

// One hand-made block per quantised layout, against the values its layout defines.
TEST(Kernels, QuantisedBlocksDecodeAsTheirLayoutSays) {
    auto block = [](std::initializer_list<std::pair<size_t, uint32_t>> fields, size_t size, float d,
                    float m) {
        std::vector<std::byte> b(size, std::byte{0});
        const uint16_t hd = fp32_to_fp16(d), hm = fp32_to_fp16(m);
        std::memcpy(b.data(), &hd, 2);
        std::memcpy(b.data() + 2, &hm, 2);
        for (auto [at, v] : fields) std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    std::vector<float> out(32);
    // q8_0: value = d·q.
    auto q8 = block({}, 34, 0.5f, 0.0f);
    q8[2] = std::byte{0x80};  // -128
    q8[33] = std::byte{3};
    dequantize_row(TensorType::Q8_0, q8.data(), out);
    EXPECT_EQ(out[0], -64.0f);
    EXPECT_EQ(out[31], 1.5f);
    // q5_0: qs[0] = 0x21 gives nibbles 1 and 2; qh bit 0 set adds 16 to value 0.
    auto q5 = block({{2, 1u}}, 22, 2.0f, 0.0f);
    q5[6] = std::byte{0x21};
    dequantize_row(TensorType::Q5_0, q5.data(), out);
    EXPECT_EQ(out[0], (17 - 16) * 2.0f);
    EXPECT_EQ(out[16], (2 - 16) * 2.0f);
    EXPECT_EQ(out[1], -32.0f);
    // q4_1: value = d·q + m.
    auto q41 = block({}, 20, 1.0f, 0.25f);
    q41[4] = std::byte{0xf3};
    dequantize_row(TensorType::Q4_1, q41.data(), out);
    EXPECT_EQ(out[0], 3.25f);
    EXPECT_EQ(out[16], 15.25f);
}

// The vector softmax against one in double precision: row lengths with and without a partial
// last vector, scores far below the largest (whose exponentials vanish) and a single score.
TEST(Kernels, VectorSoftmaxMatchesTheExactOne) {
    if (!detail::cpu_has_avx512()) GTEST_SKIP() << "CPU without AVX-512";
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    for (int64_t n : {1, 15, 16, 17, 1500}) {
        SCOPED_TRACE(n);
        std::vector<float> x(static_cast<size_t>(n));
        for (auto& v : x) v = normal(rng);
        x[0] = -200.0f;
        std::vector<double> exact(x.size());
        double max = -INFINITY, sum = 0.0;
        for (float v : x) max = std::max(max, double{v});
        for (size_t i = 0; i < x.size(); ++i) sum += exact[i] = std::exp(x[i] - max);
        detail::softmax_row_avx512(x.data(), n);
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], exact[i] / sum, 1e-6 * (exact[i] / sum) + 1e-12) << i;
    }
}

TEST(Kernels, HalfPrecisionRoundTripsAndRounds) {
    for (float v : {0.0f, 1.0f, -2.5f, 65504.0f, 6.1035156e-05f, 5.9604645e-08f})
        EXPECT_EQ(fp16_to_fp32(fp32_to_fp16(v)), v) << v;
    EXPECT_EQ(fp16_to_fp32(fp32_to_fp16(1.0f + 1.0f / 4096)), 1.0f);  // ties to even
    EXPECT_TRUE(std::isinf(fp16_to_fp32(fp32_to_fp16(70000.0f))));
}

}  // namespace
}  // namespace ml::whisper
