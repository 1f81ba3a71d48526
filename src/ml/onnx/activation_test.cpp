#include "ml/onnx/ops/activation.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ml::onnx::ops {
namespace {

double exact_sigmoid(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}

// Each sigmoid form against a double-precision one: within a few float ulp where the value is
// a normal number, within 1e-37 in the far negative tail, NaN kept, and tails of every length
// below the vector width written without touching the next element.
TEST(Activation, SigmoidFormsAgreeWithTheExactValue) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> in{0.0f,  -0.0f,  1e-8f,  -1e-8f,  0.5f,   -0.5f, 3.0f,
                          -3.0f, 17.0f,  -17.0f, 40.0f,   -40.0f, 87.0f, -87.0f,
                          88.5f, -88.5f, 100.0f, -100.0f, inf,    -inf};
    for (int i = -2000; i <= 2000; ++i) in.push_back(static_cast<float>(i) * 0.01371f);
    struct Form {
        const char* name;
        void (*fn)(const float*, float*, int64_t);
    };
    std::vector<Form> forms{{"scalar", detail::sigmoid_scalar}, {"chosen", sigmoid}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) forms.push_back({"avx512", detail::sigmoid_avx512});
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        std::vector<float> out(in.size() + 1, -7.0f);
        form.fn(in.data(), out.data(), static_cast<int64_t>(in.size()));
        EXPECT_EQ(out.back(), -7.0f);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const double want = exact_sigmoid(in[i]);
            const double tolerance = want < 1e-30 ? 1e-37 : 4e-7 * want;
            ASSERT_NEAR(out[i], want, tolerance) << "sigmoid(" << in[i] << ")";
        }
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int64_t n = 1; n <= 17; ++n) {
            std::vector<float> x(static_cast<std::size_t>(n), 2.0f), y(x.size() + 1, -7.0f);
            x.back() = nan;
            form.fn(x.data(), y.data(), n);
            EXPECT_TRUE(std::isnan(y[static_cast<std::size_t>(n - 1)])) << n;
            if (n > 1) {
                EXPECT_FLOAT_EQ(y[0], static_cast<float>(exact_sigmoid(2.0))) << n;
            }
            EXPECT_EQ(y.back(), -7.0f) << n;
        }
    }
}

// e^(x - shift) and the sum, as Softmax takes them: each form against double precision, -inf
// and values far below the shift give 0, NaN stays NaN, nothing past the end is written.
TEST(Activation, ShiftedExponentialsAndTheirSum) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Form {
        const char* name;
        float (*fn)(const float*, float*, int64_t, float);
    };
    std::vector<Form> forms{{"scalar", detail::exp_shifted_scalar}, {"chosen", exp_shifted}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) forms.push_back({"avx512", detail::exp_shifted_avx512});
    const float shift = 3.5f;
    for (const Form& form : forms)
        for (int64_t n : {1, 15, 16, 17, 40, 1000}) {
            SCOPED_TRACE(fmt::format("{}, {} values", form.name, n));
            std::vector<float> in(static_cast<std::size_t>(n));
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = shift - static_cast<float>(i) * 0.0913f;
            if (n > 2) in[2] = -inf;
            if (n > 3) in[3] = shift - 95.0f;  // e^-95 is below the smallest normal float
            std::vector<float> out(in.size() + 1, -7.0f);
            const float sum = form.fn(in.data(), out.data(), n, shift);
            EXPECT_EQ(out.back(), -7.0f);
            double want_sum = 0.0;
            for (std::size_t i = 0; i < in.size(); ++i) {
                const double want = std::exp(double{in[i]} - shift);
                want_sum += want;
                ASSERT_NEAR(out[i], want, want < 1.2e-38 ? 1.2e-38 : 4e-7 * want) << in[i];
            }
            if (n > 2) {
                EXPECT_EQ(out[2], 0.0f);
            }
            EXPECT_NEAR(sum, want_sum, 1e-6 * want_sum);
            in[0] = nan;
            EXPECT_TRUE(std::isnan(form.fn(in.data(), out.data(), n, shift)));
            EXPECT_TRUE(std::isnan(out[0]));
        }
}

TEST(Activation, SiluInPlaceIsTheValueTimesItsSigmoid) {
    // Longer than the internal run, with a ragged end.
    std::vector<float> x(700);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(float(i) * 0.7f) * 12.0f;
    std::vector<float> gate(x.size()), y = x;
    sigmoid(x.data(), gate.data(), static_cast<int64_t>(x.size()));
    silu_in_place(y.data(), static_cast<int64_t>(y.size()));
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], x[i] * gate[i]) << i;
}

}  // namespace
}  // namespace ml::onnx::ops
