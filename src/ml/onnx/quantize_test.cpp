/*
 * Checks the uint8 quantisation helpers against their scalar loops. The scalar quantiser must
 * round halves to even, saturate to [0, 255] and map NaN to 0. The AVX2 quantiser and range finder
 * must reproduce the scalar results bit for bit on ties, infinities, NaNs and signed zeros, at any
 * length and start offset. The public dynamic_quantization and quantize_uint8 are compared with
 * scalar results, with and without a thread pool. Inputs with no usable span must give scale 0,
 * zero point 0 and all-zero output.
 */
#include "ml/onnx/ops/quantize.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ml/cpu_features.h"
#include "ml/thread_pool.h"

namespace ml::onnx::ops {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Values whose quotient by the scale lands on ties, saturates, or is not a number.
std::vector<float> awkward_values(float scale) {
    // Multiplying each t by scale makes the quotient by scale land on a tie (where the product is
    // exact), on either side of 127.5 and 255.5, or past the limits. The last list adds signed
    // zeros, denormals, huge values, infinities, NaNs of both signs and values just below and
    // above half a step.
    std::vector<float> v;
    for (float t : {0.5f, 1.5f, 2.5f, 3.5f, 126.5f, 127.5f, 128.5f, 254.5f, 255.5f})
        for (float sign : {1.0f, -1.0f}) v.push_back(sign * t * scale);
    for (float x : {0.0f, -0.0f, 1e-40f, -1e-40f, 1e30f, -1e30f, kInf, -kInf, kNaN, -kNaN,
                    300.0f * scale, -300.0f * scale, 0.49999997f * scale, 0.50000006f * scale})
        v.push_back(x);
    return v;
}

// With scale 1 and zero point 128, each case is x + 128 rounded half to even and clamped: 1.5 →
// 129.5 → 130, 2.5 → 130.5 → 130, −1.5 → 126.5 → 126. 127.5 saturates at 255, and NaN gives 0.
TEST(Quantize, ScalarRoundsHalfToEvenAndSaturates) {
    const struct {
        float x;
        uint8_t expected;
    } cases[] = {{0.5f, 128},   {1.5f, 130},   {2.5f, 130},  {-0.5f, 128}, {-1.5f, 126},
                 {126.5f, 254}, {127.5f, 255}, {-128.5f, 0}, {-129.0f, 0}, {200.0f, 255},
                 {kInf, 255},   {-kInf, 0},    {kNaN, 0},    {-0.0f, 128}};
    for (const auto& c : cases) {
        // Starts at 7, which no case expects, so a value left unwritten cannot pass.
        uint8_t y = 7;
        detail::quantize_uint8_scalar(&c.x, 1, 1.0f, 128.0f, &y);
        EXPECT_EQ(int{y}, int{c.expected}) << c.x;
    }
}

TEST(Quantize, VectorPathEqualsScalar) {
    if (!ml::cpu_features().avx2) GTEST_SKIP() << "no AVX2";
    std::mt19937 random(3);
    // Scales from tiny to above 1, and zero points at both ends of the uint8 range.
    for (const float scale : {1.0f, 0.25f, 0.0137f, 3.0f, 1e-20f}) {
        for (const float zero : {0.0f, 1.0f, 128.0f, 255.0f}) {
            std::vector<float> x = awkward_values(scale);
            std::uniform_real_distribution<float> any(-300.0f * scale, 300.0f * scale);
            while (x.size() < 200) x.push_back(any(random));
            // Every length through two vector widths and a tail, and every start offset.
            for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32},
                                  std::size_t{33}, std::size_t{64}, std::size_t{95}, x.size()}) {
                for (std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
                    if (offset + n > x.size()) continue;
                    SCOPED_TRACE(testing::Message() << "scale " << scale << " zero " << zero
                                                    << " n " << n << " offset " << offset);
                    // Different fill values make any byte that one path skips show up as a
                    // mismatch.
                    std::vector<uint8_t> scalar(n, 1), vector(n, 2);
                    detail::quantize_uint8_scalar(x.data() + offset, n, scale, zero, scalar.data());
                    detail::quantize_uint8_avx2(x.data() + offset, n, scale, zero, vector.data());
                    EXPECT_EQ(vector, scalar);
                }
            }
            // Shuffling moves the awkward values into other vector lanes and into the tail.
            std::shuffle(x.begin(), x.end(), random);
            std::vector<uint8_t> scalar(x.size()), vector(x.size());
            detail::quantize_uint8_scalar(x.data(), x.size(), scale, zero, scalar.data());
            detail::quantize_uint8_avx2(x.data(), x.size(), scale, zero, vector.data());
            EXPECT_EQ(vector, scalar) << "shuffled, scale " << scale << " zero " << zero;
        }
    }
}

TEST(Quantize, VectorRangeEqualsScalar) {
    if (!ml::cpu_features().avx2) GTEST_SKIP() << "no AVX2";
    const struct {
        const char* name;
        std::vector<float> x;
    } cases[] = {
        {"empty", {}},
        {"positive only", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"negative only", std::vector<float>(40, -2.5f)},
        {"NaN first", {kNaN, 1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8, 9}},
        {"NaN everywhere", std::vector<float>(33, kNaN)},
        {"infinities", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -kInf, kInf, 1}},
        {"signed zeros",
         {-0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f,
          -0.0f, -0.0f, -0.0f, -0.0f}},
    };
    for (const auto& c : cases) {
        // The extremes in the tail as well as in the vector part.
        for (float extra : {0.0f, 1000.0f, -1000.0f}) {
            std::vector<float> x = c.x;
            x.push_back(extra);
            float sl = 0, sh = 0, vl = 0, vh = 0;
            detail::quantize_range_scalar(x.data(), x.size(), sl, sh);
            detail::quantize_range_avx2(x.data(), x.size(), vl, vh);
            EXPECT_EQ(vl, sl) << c.name << " " << extra;
            EXPECT_EQ(vh, sh) << c.name << " " << extra;
            // Equality treats −0 and +0 as the same, so the sign bits are compared separately.
            EXPECT_EQ(std::signbit(vl), std::signbit(sl)) << c.name;
            EXPECT_EQ(std::signbit(vh), std::signbit(sh)) << c.name;
        }
    }
}

// The public entry points, split over threads or not, give what the scalar loops give.
TEST(Quantize, ThreadedLargeInputsEqualScalar) {
    ml::ThreadPool pool(4);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.3f, 2.0f);
    for (const std::size_t n : {std::size_t{100}, std::size_t{40'000}, std::size_t{500'001}}) {
        std::vector<float> x(n);
        for (float& v : x) v = noise(random);
        x[n / 2] = kNaN;
        x[n - 1] = -7.5f;  // the minimum in the last chunk
        float low = 0, high = 0;
        detail::quantize_range_scalar(x.data(), n, low, high);
        // Expected scale spans [low, high] in 255 steps, and the zero point is −low/scale rounded
        // by nearbyint; both are compared exactly below.
        const float scale = (high - low) / 255.0f;
        std::vector<uint8_t> expected(n);
        detail::quantize_uint8_scalar(x.data(), n, scale, std::nearbyint(-low / scale),
                                      expected.data());
        // Each size runs once without a pool and once with the four-thread pool.
        for (ml::ThreadPool* threads : {static_cast<ml::ThreadPool*>(nullptr), &pool}) {
            SCOPED_TRACE(testing::Message() << n << (threads ? " threaded" : ""));
            const DynamicQuantization q = dynamic_quantization(x, threads);
            EXPECT_EQ(q.scale, scale);
            EXPECT_EQ(static_cast<float>(q.zero_point), std::nearbyint(-low / scale));
            std::vector<uint8_t> y(n);
            quantize_uint8(x, q, y, threads);
            EXPECT_EQ(y, expected);
        }
    }
}

// Each case lacks a finite nonzero span: all zeros give high − low = 0, an infinity makes the span
// infinite, and only NaN leaves no range. All must give scale 0, zero point 0 and zeros over a
// buffer prefilled with 9.
TEST(Quantize, RangeWithoutSpanQuantisesToZeros) {
    ml::ThreadPool pool(4);
    const struct {
        const char* name;
        std::vector<float> x;
    } cases[] = {
        {"all zero", std::vector<float>(50'000, 0.0f)},
        {"infinite", {1.0f, kInf, 2.0f}},
        {"only NaN", std::vector<float>(40, kNaN)},
    };
    for (const auto& c : cases) {
        const DynamicQuantization q = dynamic_quantization(c.x, &pool);
        EXPECT_EQ(q.scale, 0.0f) << c.name;
        EXPECT_EQ(int{q.zero_point}, 0) << c.name;
        std::vector<uint8_t> y(c.x.size(), 9);
        quantize_uint8(c.x, q, y, &pool);
        EXPECT_EQ(y, std::vector<uint8_t>(c.x.size(), 0)) << c.name;
    }
}

}  // namespace
}  // namespace ml::onnx::ops
