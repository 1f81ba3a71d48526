// Dequantisation, activation conversion and dot kernels against the reference engine's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "ml/gguf/activation.h"
#include "ml/gguf/dequantize.h"
#include "ml/gguf/dot.h"
#include "testing/test_paths.h"

namespace ml::gguf {
namespace {

std::filesystem::path dir() {
    return testing_support::fixtures_dir() / "gguf" / "quant-types";
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<float> read_floats(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

constexpr size_t kRow = 256;
constexpr size_t kRows = 8;

const TensorType kTypes[] = {TensorType::F32,  TensorType::F16,  TensorType::BF16, TensorType::Q4_0,
                             TensorType::Q4_1, TensorType::Q5_0, TensorType::Q5_1, TensorType::Q8_0,
                             TensorType::Q2_K, TensorType::Q3_K, TensorType::Q4_K, TensorType::Q5_K,
                             TensorType::Q6_K};

class QuantTypes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(dir() / "x.f32")) GTEST_SKIP() << "fixtures absent: " << dir();
        m_x = read_floats(dir() / "x.f32");
        ASSERT_EQ(m_x.size(), kRow);
    }
    std::vector<float> m_x;
};

TEST_F(QuantTypes, DequantisationIsBitExact) {
    for (TensorType type : kTypes) {
        SCOPED_TRACE(std::string(type_name(type)));
        auto name = std::string(type_name(type));
        auto blocks = read_bytes(dir() / (name + ".blocks"));
        auto expected = read_floats(dir() / (name + ".dequant.f32"));
        ASSERT_EQ(blocks.size(), kRows * row_bytes(type, kRow));
        std::vector<float> out(kRows * kRow);
        dequantize_row(type, blocks.data(), out.data(), out.size());
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(std::memcmp(&out[i], &expected[i], 4), 0)
                << "element " << i << ": " << out[i] << " != " << expected[i];
    }
}

TEST_F(QuantTypes, ActivationConversionIsBitExact) {
    for (TensorType type : {TensorType::F32, TensorType::F16, TensorType::BF16, TensorType::Q8_0,
                            TensorType::Q8_1, TensorType::Q8_K}) {
        SCOPED_TRACE(std::string(type_name(type)));
        auto expected = read_bytes(dir() / ("act-" + std::string(type_name(type)) + ".blocks"));
        std::vector<uint8_t> out(row_bytes(type, kRow));
        quantize_activation(type, m_x.data(), out.data(), kRow);
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "byte " << i;
    }
}

TEST_F(QuantTypes, DotKernelsMatchAtEveryInstructionSet) {
    std::vector<Isa> levels{Isa::Scalar};
    if (detected_isa() >= Isa::Avx2) levels.push_back(Isa::Avx2);
    if (detected_isa() >= Isa::Avx512) levels.push_back(Isa::Avx512);
    for (TensorType type : kTypes) {
        auto name = std::string(type_name(type));
        auto blocks = read_bytes(dir() / (name + ".blocks"));
        auto expected = read_floats(dir() / (name + ".dot.f32"));
        auto source = read_floats(dir() / "source.f32");
        const TensorType act_type = traits(type).vec_dot_type;
        std::vector<uint8_t> act(row_bytes(act_type, kRow));
        quantize_activation(act_type, m_x.data(), act.data(), kRow);
        for (Isa isa : levels) {
            DotKernel kernel = dot_kernel(type, isa);
            for (size_t r = 0; r < kRows; ++r) {
                SCOPED_TRACE(name + " isa " + std::to_string(int(isa)) + " row " +
                             std::to_string(r));
                double norm_row = 0, norm_x = 0;
                for (size_t i = 0; i < kRow; ++i) {
                    norm_row += double(source[r * kRow + i]) * source[r * kRow + i];
                    norm_x += double(m_x[i]) * m_x[i];
                }
                const double scale = std::sqrt(norm_row * norm_x);
                float got = kernel(kRow, blocks.data() + r * row_bytes(type, kRow), act.data());
                EXPECT_NEAR(got, expected[r], 2e-6 * scale + 1e-7);
            }
        }
    }
}

}  // namespace
}  // namespace ml::gguf
