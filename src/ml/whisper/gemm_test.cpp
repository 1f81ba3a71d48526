#include "ml/whisper/detail/gemm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ml/whisper/detail/kernels.h"
#include "ml/whisper/detail/state_data.h"
#include "ml/whisper/tensor_type.h"

namespace ml::whisper {
namespace {

struct GemmCase {
    int64_t m, n, k;
    TensorType type;
    bool columns;  // the right-hand side given as B [k][n] (f32) rather than W [n][k]
};

// Values of W [n][k] stored as `type`, with small finite scales.
std::vector<std::byte> random_weights(TensorType type, int64_t n, int64_t k, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0f, 0.5f);
    std::vector<float> values(static_cast<size_t>(n * k));
    for (float& v : values) v = normal(rng);
    std::vector<std::byte> out(static_cast<size_t>(n * row_bytes(type, k)));
    for (int64_t j = 0; j < n; ++j) {
        std::byte* row = out.data() + j * row_bytes(type, k);
        const float* from = values.data() + j * k;
        if (type == TensorType::F32) {
            std::memcpy(row, from, static_cast<size_t>(k) * sizeof(float));
        } else if (type == TensorType::F16) {
            for (int64_t i = 0; i < k; ++i) {
                const uint16_t h = fp32_to_fp16(from[i]);
                std::memcpy(row + 2 * i, &h, 2);
            }
        } else {
            // q5_0: a scale of max/16 and random 5-bit values
            std::uniform_int_distribution<int> byte(0, 255);
            for (int64_t b = 0; b < k / 32; ++b) {
                std::byte* block = row + b * block_bytes(type);
                for (int64_t i = 0; i < block_bytes(type); ++i)
                    block[i] = static_cast<std::byte>(byte(rng));
                const uint16_t h = fp32_to_fp16(0.02f + std::abs(from[b]) * 0.05f);
                std::memcpy(block, &h, 2);
            }
        }
    }
    return out;
}

class PanelProducts : public ::testing::TestWithParam<GemmCase> {};

// Every output of the kernel against a double-precision sum of the same values, through each
// epilogue step, on shapes that end inside a tile of rows and inside a panel of columns; and the
// rows computed in two calls equal the rows computed in one, to the bit.
TEST_P(PanelProducts, MatchTheExactProductWhateverTheSplit) {
    if (!detail::cpu_has_avx512()) GTEST_SKIP() << "CPU without AVX-512";
    const GemmCase c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.m * 131 + c.n * 7 + c.k));
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> a(static_cast<size_t>(c.m * c.k)), bias(static_cast<size_t>(c.n));
    for (float& v : a) v = normal(rng);
    for (float& v : bias) v = normal(rng);

    // The right-hand side as W [n][k] in floats, and its panels.
    std::vector<float> w(static_cast<size_t>(c.n * c.k));
    std::vector<float> panels(static_cast<size_t>(detail::panels_size(c.n, c.k)), NAN);
    const int64_t count = detail::panel_count(c.n);
    if (c.columns) {
        std::vector<float> b(static_cast<size_t>(c.k * (c.n + 3)));  // rows with a gap
        for (float& v : b) v = normal(rng);
        for (int64_t j = 0; j < c.n; ++j)
            for (int64_t i = 0; i < c.k; ++i) w[j * c.k + i] = b[i * (c.n + 3) + j];
        detail::pack_column_panels(b.data(), c.n + 3, c.k, c.n, 0, 1, panels.data());
        detail::pack_column_panels(b.data(), c.n + 3, c.k, c.n, 1, count, panels.data());
    } else {
        const auto stored = random_weights(c.type, c.n, c.k, rng);
        const int64_t stride = row_bytes(c.type, c.k);
        for (int64_t j = 0; j < c.n; ++j)
            dequantize_row(c.type, stored.data() + j * stride,
                           std::span<float>(w.data() + j * c.k, static_cast<size_t>(c.k)));
        detail::pack_row_panels(c.type, stored.data(), stride, c.n, c.k, 0, count - 1,
                                panels.data());
        detail::pack_row_panels(c.type, stored.data(), stride, c.n, c.k, count - 1, count,
                                panels.data());
    }

    struct Step {
        const char* name;
        detail::Epilogue e;
    };
    const Step steps[] = {{"plain", {}},
                          {"alpha and bias", {.alpha = 0.125f, .bias = bias.data()}},
                          {"gelu", {.bias = bias.data(), .gelu = true}},
                          {"accumulate", {.bias = bias.data(), .accumulate = true}}};
    const int64_t ldy = c.n + 5;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<float> start(static_cast<size_t>(c.m * ldy));
        for (float& v : start) v = normal(rng);
        std::vector<float> whole = start, split = start;
        detail::gemm_panels_avx512(a.data(), c.k, c.m, c.k, panels.data(), c.n, whole.data(), ldy,
                                   step.e);
        const int64_t cut = c.m / 2 + 1;
        detail::gemm_panels_avx512(a.data(), c.k, cut, c.k, panels.data(), c.n, split.data(), ldy,
                                   step.e);
        detail::gemm_panels_avx512(a.data() + cut * c.k, c.k, c.m - cut, c.k, panels.data(), c.n,
                                   split.data() + cut * ldy, ldy, step.e);
        EXPECT_TRUE(whole == split);
        for (int64_t r = 0; r < c.m; ++r) {
            for (int64_t j = 0; j < ldy; ++j) {
                const float got = whole[r * ldy + j];
                if (j >= c.n) {
                    ASSERT_EQ(got, start[r * ldy + j]) << "written past column n, row " << r;
                    continue;
                }
                double sum = 0.0, size = 0.0;
                for (int64_t i = 0; i < c.k; ++i) {
                    sum += static_cast<double>(a[r * c.k + i]) * w[j * c.k + i];
                    size += std::abs(static_cast<double>(a[r * c.k + i]) * w[j * c.k + i]);
                }
                float want = static_cast<float>(sum * step.e.alpha);
                if (step.e.bias) want += bias[j];
                if (step.e.gelu) detail::gelu_inplace(&want, 1);
                if (step.e.accumulate) want += start[r * ldy + j];
                ASSERT_NEAR(got, want, 1e-5 * (size + 1.0 + std::abs(want)))
                    << "row " << r << " column " << j;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PanelProducts,
                         ::testing::Values(GemmCase{1, 1, 32, TensorType::F32, false},
                                           GemmCase{29, 45, 64, TensorType::F16, false},
                                           GemmCase{14, 64, 96, TensorType::Q5_0, false},
                                           GemmCase{43, 96, 256 + 32, TensorType::F16, false},
                                           GemmCase{20, 50, 37, TensorType::F32, true},
                                           GemmCase{3, 16, 1, TensorType::F32, true}),
                         [](const auto& info) {
                             const GemmCase& c = info.param;
                             return std::to_string(c.m) + "x" + std::to_string(c.n) + "x" +
                                    std::to_string(c.k) + "_" +
                                    std::string(tensor_type_name(c.type)) +
                                    (c.columns ? "_columns" : "");
                         });

}  // namespace
}  // namespace ml::whisper
