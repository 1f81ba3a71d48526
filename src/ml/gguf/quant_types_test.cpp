// Dequantisation, activation conversion and dot kernels against the reference engine's values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>

#include "ml/gguf/activation.h"
#include "ml/gguf/attention_kernels.h"
#include "ml/gguf/blocks.h"
#include "ml/gguf/dequantize.h"
#include "ml/gguf/dot.h"
#include "ml/gguf/elementwise.h"
#include "ml/gguf/matmul.h"
#include "ml/thread_pool.h"
#include "testing/test_paths.h"

namespace ml::gguf {
namespace {

std::filesystem::path dir() {
    return testing_support::fixtures_dir() / "gguf" / "quant-types";
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes. An unopened stream gives an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<float> read_floats(const std::filesystem::path& path) {
    auto bytes = read_bytes(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Each fixture holds `kRows` rows of `kRow` values, against a single activation row `x` of `kRow`
// values.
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

// The eight rows are dequantised in one call as one run of 2048 values. Each row is a whole number
// of blocks, so the rows laid end to end form one longer row.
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
        // `memcmp` compares bit patterns, so a zero of the wrong sign or a different NaN also
        // fails.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(std::memcmp(&out[i], &expected[i], 4), 0)
                << "element " << i << ": " << out[i] << " != " << expected[i];
    }
}

TEST_F(QuantTypes, ActivationConversionIsBitExact) {
    // These are the activation types. Q8_1 and Q8_K appear only as targets of conversion and are
    // not in `kTypes`.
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
    // Only the instruction sets the running CPU reports are tested. Scalar always runs.
    if (detected_isa() >= Isa::Avx2) levels.push_back(Isa::Avx2);
    if (detected_isa() >= Isa::Avx512) levels.push_back(Isa::Avx512);
    for (TensorType type : kTypes) {
        auto name = std::string(type_name(type));
        auto blocks = read_bytes(dir() / (name + ".blocks"));
        auto expected = read_floats(dir() / (name + ".dot.f32"));
        auto source = read_floats(dir() / "source.f32");
        // The activation is converted to the type this weight's kernel pairs with, exactly as a
        // matrix product would convert it.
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
                // By Cauchy–Schwarz, a dot product is at most |row| · |x| in magnitude. The
                // tolerance is 2e-6 of that bound plus 1e-7, so it scales with the size of the
                // values. Here the norm of the row comes from the float source values.
                const double scale = std::sqrt(norm_row * norm_x);
                float got = kernel(kRow, blocks.data() + r * row_bytes(type, kRow), act.data());
                EXPECT_NEAR(got, expected[r], 2e-6 * scale + 1e-7);
            }
        }
    }
}

// The types each vector level has kernels of its own for.
struct VectorLevel {
    Isa isa;
    const char* name;
    std::vector<TensorType> types;
};

const VectorLevel kVectorLevels[] = {
    {Isa::Avx2,
     "Avx2",
     {TensorType::F32, TensorType::F16, TensorType::Q4_0, TensorType::Q4_1, TensorType::Q5_0,
      TensorType::Q5_1, TensorType::Q8_0, TensorType::Q2_K, TensorType::Q3_K, TensorType::Q4_K,
      TensorType::Q5_K, TensorType::Q6_K}},
    {Isa::Avx512,
     "Avx512",
     {TensorType::F32, TensorType::F16, TensorType::Q8_0, TensorType::Q4_K, TensorType::Q6_K}},
};

// Where a block of each quantised type keeps its F16 scale fields.
std::vector<size_t> scale_offsets(TensorType type) {
    // Byte offsets of the F16 scale fields within one block. The generated rows overwrite these
    // fields so that random bytes cannot produce infinite or NaN scales.
    switch (type) {
        case TensorType::Q4_0:
            return {offsetof(BlockQ4_0, d)};
        case TensorType::Q4_1:
            return {offsetof(BlockQ4_1, d), offsetof(BlockQ4_1, m)};
        case TensorType::Q5_0:
            return {offsetof(BlockQ5_0, d)};
        case TensorType::Q5_1:
            return {offsetof(BlockQ5_1, d), offsetof(BlockQ5_1, m)};
        case TensorType::Q8_0:
            return {offsetof(BlockQ8_0, d)};
        case TensorType::Q2_K:
            return {offsetof(BlockQ2_K, d), offsetof(BlockQ2_K, dmin)};
        case TensorType::Q3_K:
            return {offsetof(BlockQ3_K, d)};
        case TensorType::Q4_K:
            return {offsetof(BlockQ4_K, d), offsetof(BlockQ4_K, dmin)};
        case TensorType::Q5_K:
            return {offsetof(BlockQ5_K, d), offsetof(BlockQ5_K, dmin)};
        case TensorType::Q6_K:
            return {offsetof(BlockQ6_K, d)};
        default:
            ADD_FAILURE() << "no scale layout for " << type_name(type);
            return {};
    }
}

// A row of `n` values: float types from normal values; quantised types from random bytes,
// so every stored value and sub-block scale occurs (-128 in Q8_0, 63 in Q4_K, -128 in Q6_K),
// with finite block scales.
std::vector<uint8_t> random_row(TensorType type, size_t n, std::mt19937& rng) {
    std::vector<uint8_t> row(row_bytes(type, n));
    // A type of one element per block is a plain float type. Its rows are normal values converted
    // to that type.
    if (traits(type).block_elements == 1) {
        std::vector<float> values(n);
        for (auto& v : values) v = std::normal_distribution<float>()(rng);
        quantize_activation(type, values.data(), row.data(), n);
        return row;
    }
    for (auto& b : row) b = static_cast<uint8_t>(rng());
    std::uniform_real_distribution<float> scale(-0.01f, 0.01f);
    const size_t block_bytes = traits(type).block_bytes;
    // Every block's scale fields get a small finite F16 value in [-0.01, 0.01], drawn fresh for
    // each field.
    for (size_t b = 0; b < row.size() / block_bytes; ++b)
        for (size_t offset : scale_offsets(type)) {
            const uint16_t h = fp32_to_fp16(scale(rng));
            std::memcpy(&row[b * block_bytes + offset], &h, 2);
        }
    return row;
}

// Lets gtest print a parameter by its level name.
void PrintTo(const VectorLevel& level, std::ostream* out) {
    *out << level.name;
}

class VectorKernels : public ::testing::TestWithParam<VectorLevel> {};

// Rows of 1, 3 and 65 blocks reach the tails of kernels that take several blocks a step.
TEST_P(VectorKernels, MatchScalarOnGeneratedRows) {
    const VectorLevel& level = GetParam();
    if (detected_isa() < level.isa) GTEST_SKIP() << "this CPU lacks " << level.name;
    // A fixed seed makes the generated rows the same on every run.
    std::mt19937 rng(20261215);
    for (TensorType type : level.types) {
        const DotKernel kernel = dot_kernel(type, level.isa);
        // The level's own kernel, not the one of the level below it falls back to.
        EXPECT_NE(kernel, dot_kernel(type, static_cast<Isa>(static_cast<int>(level.isa) - 1)))
            << type_name(type);
        for (size_t blocks : {1, 3, 65}) {
            SCOPED_TRACE(std::string(type_name(type)) + ", " + std::to_string(blocks) + " blocks");
            // For a float type, a block is one element, so these rows are 1, 3 and 65 values long.
            const size_t n = blocks * traits(type).block_elements;
            const auto row = random_row(type, n, rng);
            std::vector<float> x(n);
            for (auto& v : x) v = std::normal_distribution<float>()(rng);
            const TensorType act_type = traits(type).vec_dot_type;
            std::vector<uint8_t> act(row_bytes(act_type, n));
            quantize_activation(act_type, x.data(), act.data(), n);
            std::vector<float> values(n);
            dequantize_row(type, row.data(), values.data(), n);
            double norm_row = 0, norm_x = 0;
            for (size_t i = 0; i < n; ++i) {
                norm_row += double(values[i]) * values[i];
                norm_x += double(x[i]) * x[i];
            }
            const float want = dot_kernel(type, Isa::Scalar)(n, row.data(), act.data());
            // The reference is the scalar kernel on the same bytes. The tolerance scale uses the
            // dequantised row, since that row is what the kernels multiply.
            EXPECT_NEAR(kernel(n, row.data(), act.data()), want,
                        2e-6 * std::sqrt(norm_row * norm_x));
        }
    }
}

// Every block-quantised type that the many-row kernels cover.
const TensorType kQuantisedTypes[] = {
    TensorType::Q8_0, TensorType::Q4_0, TensorType::Q5_0, TensorType::Q4_1, TensorType::Q5_1,
    TensorType::Q2_K, TensorType::Q3_K, TensorType::Q4_K, TensorType::Q5_K, TensorType::Q6_K};

// The many-row kernels of each level give each pair the one-row scalar kernel's result, for rows
// of 1, 3 and 65 blocks and for every count around the kernels' groups of four.
TEST(ManyRowKernels, MatchTheScalarKernelPairByPair) {
    std::mt19937 rng(20261216);
    // Scalar always runs. Avx2 runs only where the CPU supports it.
    for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
        if (isa > detected_isa()) continue;
        for (TensorType type : kQuantisedTypes) {
            const DotRowsKernel kernel = dot_rows_kernel(type, isa);
            ASSERT_NE(kernel, nullptr) << type_name(type);
            // Above the scalar level, each type must have a many-row kernel of its own and not the
            // scalar one.
            if (isa != Isa::Scalar) {
                EXPECT_NE(kernel, dot_rows_kernel(type, Isa::Scalar))
                    << type_name(type) << " has no kernel of its own at this level";
            }
            const TensorType act_type = traits(type).vec_dot_type;
            for (size_t blocks : {1, 3, 65}) {
                const size_t n = blocks * traits(type).block_elements;
                const size_t act_bytes = row_bytes(act_type, n);
                const auto row = random_row(type, n, rng);
                std::vector<float> values(n);
                dequantize_row(type, row.data(), values.data(), n);
                double norm_row = 0;
                for (float v : values) norm_row += double(v) * v;
                constexpr size_t kMaxCount = 9;
                std::vector<uint8_t> acts(kMaxCount * act_bytes);
                std::vector<double> norm_x(kMaxCount, 0.0);
                for (size_t r = 0; r < kMaxCount; ++r) {
                    std::vector<float> x(n);
                    // Scaling row r by r + 1 gives each activation row a different magnitude, so
                    // an output written to the wrong slot fails.
                    for (auto& v : x) v = std::normal_distribution<float>()(rng) * float(r + 1);
                    for (float v : x) norm_x[r] += double(v) * v;
                    quantize_activation(act_type, x.data(), &acts[r * act_bytes], n);
                }
                // Counts 1 to 9 cover 4 and 8, whole groups of four, as well as every remainder
                // around them.
                for (size_t count = 1; count <= kMaxCount; ++count) {
                    SCOPED_TRACE(std::string(type_name(type)) + " isa " + std::to_string(int(isa)) +
                                 ", " + std::to_string(blocks) + " blocks, " +
                                 std::to_string(count) + " rows");
                    // One slot past the count is filled with -7, a sentinel that must survive the
                    // call.
                    std::vector<float> out(count + 1, -7.0f);
                    // One weight row against `count` activation rows, which lie `act_bytes` apart.
                    // The result for activation row r goes to out[r].
                    kernel(n, row.data(), acts.data(), act_bytes, count, out.data());
                    for (size_t r = 0; r < count; ++r) {
                        const float want =
                            dot_kernel(type, Isa::Scalar)(n, row.data(), &acts[r * act_bytes]);
                        EXPECT_NEAR(out[r], want, 2e-6 * std::sqrt(norm_row * norm_x[r])) << r;
                    }
                    EXPECT_EQ(out[count], -7.0f) << "wrote past the count";
                }
            }
        }
    }
}

// A weight row unpacked by one call must not leak into the next: a row of fewer blocks after a
// longer one, and rows of other types in turn, on the same thread.
TEST(ManyRowKernels, EachCallUnpacksItsOwnRow) {
    std::mt19937 rng(11);
    for (Isa isa : {Isa::Scalar, Isa::Avx2}) {
        if (isa > detected_isa()) continue;
        for (TensorType type : kQuantisedTypes) {
            SCOPED_TRACE(std::string(type_name(type)) + " isa " + std::to_string(int(isa)));
            const TensorType act_type = traits(type).vec_dot_type;
            // Five blocks and then two. A kernel that kept state from the longer row would disturb
            // the shorter row's result.
            for (size_t blocks : {5, 2}) {
                const size_t n = blocks * traits(type).block_elements;
                const auto row = random_row(type, n, rng);
                std::vector<float> x(n);
                for (auto& v : x) v = std::normal_distribution<float>()(rng);
                std::vector<uint8_t> act(row_bytes(act_type, n));
                quantize_activation(act_type, x.data(), act.data(), n);
                float got = 0;
                dot_rows_kernel(type, isa)(n, row.data(), act.data(), act.size(), 1, &got);
                const float want = dot_kernel(type, Isa::Scalar)(n, row.data(), act.data());
                EXPECT_NEAR(got, want, 1e-4f * (1.0f + std::abs(want))) << blocks << " blocks";
            }
        }
    }
}

// The levels with tile kernels of their own.
constexpr Isa kTileLevels[] = {Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni};

// Q8_K activation rows rewritten into the tile form of `isa`: 64-byte aligned rows `stride` apart.
struct TileActivations {
    // The 64-byte alignment of `Line` makes the vector's storage start on a 64-byte boundary. Each
    // activation row of `stride` bytes occupies a whole number of lines.
    struct alignas(64) Line {
        uint8_t bytes[64];
    };
    std::vector<Line> lines;
    size_t stride = 0;
    const void* data() const { return lines.data(); }
};
// Converts `count` Q8_K rows, which lie `row_bytes(Q8_K, n)` apart, into the level's tile form.
// The converted rows are `out.stride` apart.
TileActivations tile_activations(Isa isa, const std::vector<uint8_t>& q8_k_rows, size_t count,
                                 size_t n) {
    TileActivations out;
    const TileForm form = tile_form(isa);
    out.stride = tile_row_bytes(form, n);
    out.lines.resize(count * out.stride / 64);
    const size_t in_stride = row_bytes(TensorType::Q8_K, n);
    for (size_t a = 0; a < count; ++a)
        to_tile_form(form, &q8_k_rows[a * in_stride],
                     reinterpret_cast<uint8_t*>(out.lines.data()) + a * out.stride, n);
    return out;
}

// The tile kernels give each weight row × activation row pair the one-row scalar kernel's result,
// on rows of 1 to 65 blocks (odd counts end in half a pair at the VNNI level), on weight and
// activation counts around the groups of four and past one panel or block of activation rows,
// and write only their own rectangle of the output.
TEST(TileKernels, MatchTheScalarKernelPairByPair) {
    if (detected_isa() < Isa::Avx2) GTEST_SKIP() << "this CPU lacks AVX2";
    std::mt19937 rng(20261217);
    const TensorType types[] = {TensorType::Q2_K, TensorType::Q3_K, TensorType::Q4_K,
                                TensorType::Q5_K, TensorType::Q6_K};
    struct Shape {
        size_t blocks, rows, count;
    };
    // Each shape is {blocks, weight rows, activation rows}. The shapes cover a single pair, exact
    // groups of four, remainders, 65-block rows, and 70 rows on either side.
    const Shape shapes[] = {{1, 1, 1},  {1, 4, 4},  {2, 4, 4},   {3, 5, 9},  {3, 9, 3}, {4, 6, 7},
                            {65, 3, 6}, {65, 7, 2}, {65, 9, 23}, {2, 70, 5}, {2, 9, 70}};
    for (Isa isa : kTileLevels) {
        if (detected_isa() < isa) continue;
        for (TensorType type : types) {
            const DotTileKernel kernel = dot_tile_kernel(type, isa);
            ASSERT_NE(kernel, nullptr) << type_name(type) << " at level " << int(isa);
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(std::string(type_name(type)) + " at level " +
                             std::to_string(int(isa)) + ", " + std::to_string(shape.blocks) +
                             " blocks, " + std::to_string(shape.rows) + " × " +
                             std::to_string(shape.count));
                const size_t n = shape.blocks * kQKK, stride = row_bytes(type, n);
                // One random row of rows × n values doubles as `rows` weight rows `stride` bytes
                // apart. This works because every row is a whole number of blocks.
                const auto weights = random_row(type, shape.rows * n, rng);
                std::vector<double> norm_row(shape.rows, 0.0);
                std::vector<float> values(n);
                for (size_t r = 0; r < shape.rows; ++r) {
                    dequantize_row(type, &weights[r * stride], values.data(), n);
                    for (float v : values) norm_row[r] += double(v) * v;
                }
                const size_t act_bytes = row_bytes(TensorType::Q8_K, n);
                std::vector<uint8_t> acts(shape.count * act_bytes);
                std::vector<double> norm_x(shape.count, 0.0);
                for (size_t a = 0; a < shape.count; ++a) {
                    std::vector<float> x(n);
                    // As in the many-row test, scaling by a + 1 gives each activation row its own
                    // magnitude.
                    for (auto& v : x) v = std::normal_distribution<float>()(rng) * float(a + 1);
                    for (float v : x) norm_x[a] += double(v) * v;
                    quantize_activation(TensorType::Q8_K, x.data(), &acts[a * act_bytes], n);
                }
                const TileActivations tiles = tile_activations(isa, acts, shape.count, n);
                // a wider output than the rows, and a row past the count
                const size_t out_stride = shape.rows + 2;
                std::vector<float> out((shape.count + 1) * out_stride, -7.0f);
                // Arguments in order: the row length, weight rows and their stride, the weight row
                // count, tile activations and their stride, the activation count, and the output
                // with its stride.
                kernel(n, weights.data(), stride, shape.rows, tiles.data(), tiles.stride,
                       shape.count, out.data(), out_stride);
                for (size_t a = 0; a <= shape.count; ++a)
                    for (size_t r = 0; r < out_stride; ++r) {
                        const float got = out[a * out_stride + r];
                        // Any cell past the last activation row or past the last weight row must
                        // be untouched.
                        if (a == shape.count || r >= shape.rows) {
                            EXPECT_EQ(got, -7.0f) << "wrote outside at " << a << ", " << r;
                            continue;
                        }
                        const float want = dot_kernel(type, Isa::Scalar)(n, &weights[r * stride],
                                                                         &acts[a * act_bytes]);
                        EXPECT_NEAR(got, want, 2e-6 * std::sqrt(norm_row[r] * norm_x[a]))
                            << "row " << r << ", activation " << a;
                    }
            }
        }
    }
}

// Rows of the largest stored values (every byte set) against activations of the largest
// magnitude, of either sign: the tile kernels add several steps' products as 16-bit sums, which
// must not wrap.
TEST(TileKernels, LargestValuesDoNotOverflow) {
    if (detected_isa() < Isa::Avx2) GTEST_SKIP() << "this CPU lacks AVX2";
    struct Case {
        TensorType type;
        float activation;
    };
    const Case cases[] = {{TensorType::Q2_K, 1.0f}, {TensorType::Q3_K, -1.0f},
                          {TensorType::Q4_K, 1.0f}, {TensorType::Q4_K, -1.0f},
                          {TensorType::Q5_K, 1.0f}, {TensorType::Q5_K, -1.0f},
                          {TensorType::Q6_K, 1.0f}, {TensorType::Q6_K, -1.0f}};
    constexpr size_t kBlocks = 3, kRows = 5, kCount = 6;
    const size_t n = kBlocks * kQKK;
    for (Isa isa : kTileLevels) {
        if (detected_isa() < isa) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(type_name(c.type)) + " at level " + std::to_string(int(isa)) +
                         ", activations " + std::to_string(c.activation));
            const size_t stride = row_bytes(c.type, n), block_bytes = traits(c.type).block_bytes;
            // Every byte is set to 0xFF, so every stored value is at its largest. Only the scale
            // fields are then reset, to 0.01 each.
            std::vector<uint8_t> weights(kRows * stride, 0xFF);
            for (size_t b = 0; b < weights.size() / block_bytes; ++b)
                for (size_t offset : scale_offsets(c.type)) {
                    const uint16_t h = fp32_to_fp16(0.01f);
                    std::memcpy(&weights[b * block_bytes + offset], &h, 2);
                }
            const size_t act_bytes = row_bytes(TensorType::Q8_K, n);
            std::vector<uint8_t> acts(kCount * act_bytes);
            // Every activation is the same ±1, which quantises to the largest magnitude. Every
            // activation row comes out identical.
            const std::vector<float> x(n, c.activation);
            for (size_t a = 0; a < kCount; ++a)
                quantize_activation(TensorType::Q8_K, x.data(), &acts[a * act_bytes], n);
            const TileActivations tiles = tile_activations(isa, acts, kCount, n);
            std::vector<float> out(kCount * kRows);
            dot_tile_kernel(c.type, isa)(n, weights.data(), stride, kRows, tiles.data(),
                                         tiles.stride, kCount, out.data(), kRows);
            // All weight rows and all activation rows are identical, so every output cell must
            // equal this one scalar dot.
            const float want = dot_kernel(c.type, Isa::Scalar)(n, weights.data(), acts.data());
            // A zero result would make the relative tolerance zero and hide nothing.
            ASSERT_NE(want, 0.0f);
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_NEAR(out[i], want, 1e-5f * std::abs(want)) << "at " << i;
        }
    }
}

// Batches through the tiled product against one-row dots: weight rows that do not fill a
// thread's chunk, activation rows that do not fill a group of four or that spill past one
// activation block, and a group whose weights take different activation types.
TEST(ManyRowKernels, BatchProductMatchesOneRowDots) {
    struct Case {
        std::vector<TensorType> types;
        size_t n;
    };
    const Case cases[] = {
        {{TensorType::Q4_K}, 23},
        {{TensorType::Q8_0}, 23},
        {{TensorType::Q4_0}, 70},
        {{TensorType::Q5_K}, 70},
        {{TensorType::Q5_0, TensorType::Q4_1, TensorType::Q6_K}, 17},
        {{TensorType::Q5_1, TensorType::Q2_K, TensorType::Q3_K}, 33},
    };
    std::mt19937 rng(5);
    // 37 weight rows, which is not a multiple of any thread's chunk. Each row has two K-blocks of
    // columns.
    const size_t cols = 2 * kQKK, rows = 37;
    // Three worker threads split the weight rows. The scratch holds the converted activations, and
    // it is reused across cases.
    ThreadPool pool(3);
    MatmulScratch scratch;
    for (const Case& c : cases) {
        std::string label;
        for (TensorType t : c.types) label += std::string(type_name(t)) + " ";
        SCOPED_TRACE(label + std::to_string(c.n) + " activation rows");
        std::vector<std::vector<uint8_t>> data;
        std::vector<Weight> weights;
        for (TensorType t : c.types) data.push_back(random_row(t, rows * cols, rng));
        for (size_t k = 0; k < c.types.size(); ++k)
            weights.push_back(
                {c.types[k], data[k].data(), cols, rows, row_bytes(c.types[k], cols)});
        std::vector<float> x(c.n * cols);
        for (auto& v : x) v = std::normal_distribution<float>()(rng);
        // The outputs start as NaN. A comparison with NaN always fails, so any cell the product
        // never wrote fails the check.
        std::vector<std::vector<float>> y(c.types.size(), std::vector<float>(c.n * rows, NAN));
        std::vector<MatmulJob> jobs;
        // All the jobs of a case share the same input `x`. This includes jobs whose weights need
        // different activation types.
        for (size_t k = 0; k < c.types.size(); ++k) jobs.push_back({&weights[k], y[k].data()});
        // Each result is laid out one line per activation row, as y[k][i * rows + r].
        matmul_group(jobs, x.data(), c.n, pool, scratch);
        for (size_t k = 0; k < c.types.size(); ++k) {
            const Weight& w = weights[k];
            const TensorType act_type = traits(w.type).vec_dot_type;
            std::vector<uint8_t> act(row_bytes(act_type, cols));
            for (size_t i = 0; i < c.n; ++i) {
                // The reference quantises each activation row alone and uses the default kernel
                // for the type.
                quantize_activation(act_type, &x[i * cols], act.data(), cols);
                for (size_t r = 0; r < rows; ++r)
                    ASSERT_NEAR(y[k][i * rows + r], dot_kernel(w.type)(cols, w.row(r), act.data()),
                                1e-4f * (1.0f + std::abs(y[k][i * rows + r])))
                        << type_name(w.type) << ", activation " << i << ", row " << r;
            }
        }
    }
}

// The vector conversions of cache rows against the scalar ones, on head sizes that end on the
// 8-wide step and on a scalar tail.
TEST(AttentionKernels, VectorLoopsMatchScalar) {
    if (detected_isa() < Isa::Avx2) GTEST_SKIP() << "this CPU lacks AVX2";
    const detail::AttentionKernels& scalar = detail::attention_kernels(Isa::Scalar);
    const detail::AttentionKernels& vector = detail::attention_kernels(Isa::Avx2);
    ASSERT_NE(&scalar, &vector);
    std::mt19937 rng(9);
    std::normal_distribution<float> normal;
    // 64, 72 and 128 end exactly on the 8-wide step. 1, 3 and 70 leave a scalar tail.
    for (size_t n : {1, 3, 64, 72, 70, 128}) {
        SCOPED_TRACE(n);
        std::vector<float> q(n);
        std::vector<uint16_t> k16(n);
        for (size_t i = 0; i < n; ++i) {
            q[i] = normal(rng);
            k16[i] = fp32_to_fp16(normal(rng));
        }
        // the conversion of a cache row is exact at every level
        std::vector<float> row_s(n + 1, -7.0f), row_v(n + 1, -7.0f);
        scalar.to_f32(k16.data(), row_s.data(), n);
        vector.to_f32(k16.data(), row_v.data(), n);
        EXPECT_EQ(row_v, row_s);
        EXPECT_EQ(row_v[n], -7.0f) << "wrote past the row";
        // and so is the rounding of new cache rows, subnormal and overflowing values included
        std::vector<float> wide(n);
        for (size_t i = 0; i < n; ++i)
            wide[i] = q[i] * (i % 3 == 0 ? 1e-6f : i % 3 == 1 ? 1.0f : 7e4f);
        std::vector<uint16_t> half_s(n + 1, 0xabcd), half_v(n + 1, 0xabcd);
        scalar.from_f32(wide.data(), half_s.data(), n);
        vector.from_f32(wide.data(), half_v.data(), n);
        EXPECT_EQ(half_v, half_s);
        EXPECT_EQ(half_v[n], 0xabcd) << "wrote past the row";
    }
}

// The vector SwiGLU step against the scalar one, over gates from −100 to 100; a value's result
// is the same whichever range it is computed in, so the thread split never changes it.
TEST(ElementwiseKernels, SiluMulMatchesScalarWhereverARangeEnds) {
    if (detected_isa() < Isa::Avx2) GTEST_SKIP() << "this CPU lacks AVX2";
    const detail::ElementwiseKernels& scalar = detail::elementwise_kernels(Isa::Scalar);
    const detail::ElementwiseKernels& vector = detail::elementwise_kernels(Isa::Avx2);
    ASSERT_NE(&scalar, &vector);
    std::mt19937 rng(21);
    std::normal_distribution<float> normal;
    const size_t n = 203;
    std::vector<float> gate(n), up(n);
    for (size_t i = 0; i < n; ++i) {
        // The first 20 gates run from -100 to 90 in steps of 10, reaching both saturated ends of
        // the sigmoid. The rest are normal values times 4.
        gate[i] = i < 20 ? -100.0f + 10.0f * float(i) : 4.0f * normal(rng);
        up[i] = normal(rng);
    }
    std::vector<float> want = gate, whole = gate;
    // `silu_mul` writes its result over the gate array in place.
    scalar.silu_mul(want.data(), up.data(), n);
    vector.silu_mul(whole.data(), up.data(), n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(whole[i], want[i], 2e-6f * (1.0f + std::abs(want[i]))) << gate[i];
    // Subranges starting at 0, 3 and 13 and of assorted lengths. Each value must come out exactly
    // as in the whole-array run, and values outside the range must be unchanged.
    for (size_t begin : {0, 3, 13}) {
        for (size_t end : {begin + 1, begin + 7, begin + 9, n}) {
            std::vector<float> part = gate;
            vector.silu_mul(&part[begin], &up[begin], end - begin);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(part[i], i >= begin && i < end ? whole[i] : gate[i])
                    << "range " << begin << ".." << end << ", value " << i;
        }
    }
}

// The vector Q8_K conversion writes the scalar one's bytes: blocks of zeros, of a largest
// magnitude met first as a negative and as a positive value, of products that fall on halves
// (ties to even), and of random values.
TEST(ElementwiseKernels, Q8KConversionMatchesScalarByteForByte) {
    if (detected_isa() < Isa::Avx2) GTEST_SKIP() << "this CPU lacks AVX2";
    const detail::ElementwiseKernels& scalar = detail::elementwise_kernels(Isa::Scalar);
    const detail::ElementwiseKernels& vector = detail::elementwise_kernels(Isa::Avx2);
    std::mt19937 rng(23);
    std::normal_distribution<float> normal;
    constexpr size_t kBlocks = 6;
    std::vector<float> x(kBlocks * kQKK);
    for (size_t j = 0; j < kQKK; ++j) {
        x[j] = 0.0f;
        x[kQKK + j] = normal(rng);
        x[2 * kQKK + j] = normal(rng);
        // Values of k + 0.5 from -24.5 to 24.5. Together with the -127 set below, whose magnitude
        // fixes the scale, they land exactly on halves.
        x[3 * kQKK + j] = float(int(j % 50) - 25) + 0.5f;  // scale 1: products on halves
        x[4 * kQKK + j] = normal(rng) * 1e-3f;
        x[5 * kQKK + j] = normal(rng) * 50.0f;
    }
    // Equal magnitudes of opposite sign, placed so that one block meets the negative first and the
    // next meets the positive first. The choice between them must be the same in both kernels.
    x[kQKK + 17] = -9.0f, x[kQKK + 200] = 9.0f;         // negative met first
    x[2 * kQKK + 3] = 9.0f, x[2 * kQKK + 250] = -9.0f;  // positive met first
    x[3 * kQKK + 5] = -127.0f;
    std::vector<BlockQ8_K> want(kBlocks), got(kBlocks);
    // The output is filled with 0x5A before the call, so any byte the vector kernel leaves
    // unwritten shows up as a mismatch.
    std::memset(got.data(), 0x5a, got.size() * sizeof(BlockQ8_K));
    scalar.quantize_q8_k(x.data(), want.data(), kBlocks);
    vector.quantize_q8_k(x.data(), got.data(), kBlocks);
    for (size_t b = 0; b < kBlocks; ++b) {
        SCOPED_TRACE(b);
        // The block scale is compared by bit pattern. The quantised values and the per-16 group
        // sums must match exactly.
        EXPECT_EQ(std::memcmp(&got[b].d, &want[b].d, 4), 0) << got[b].d << " " << want[b].d;
        for (size_t j = 0; j < kQKK; ++j) ASSERT_EQ(got[b].qs[j], want[b].qs[j]) << j;
        for (size_t g = 0; g < kQKK / 16; ++g) ASSERT_EQ(got[b].bsums[g], want[b].bsums[g]) << g;
    }
}

// A key-value cache of random rows, in float and rounded to half precision.
struct RandomCache {
    std::vector<float> keys, values;
    std::vector<uint16_t> keys16, values16;
    // The half-precision copies are rounded from the same float rows, so the two caches differ
    // only by that rounding.
    RandomCache(size_t size, std::mt19937& rng) : keys(size), values(size) {
        std::normal_distribution<float> normal;
        for (float& x : keys) x = normal(rng);
        for (float& x : values) x = normal(rng);
        for (float x : keys) keys16.push_back(fp32_to_fp16(x));
        for (float x : values) values16.push_back(fp32_to_fp16(x));
    }
    // Softmax attention of the query q (hd values) over rows 0..n-1, the head at `offset` of
    // rows of kv_dim values, summed in double over the values held (the halves when `half`).
    std::vector<double> attend_in_double(const float* q, size_t n, size_t kv_dim, size_t offset,
                                         size_t hd, double scale, bool half) const {
        // Reads the head's value i at cache row p, from either the float copy or the
        // half-precision copy.
        const auto key = [&](size_t p, size_t i) {
            const size_t at = p * kv_dim + offset + i;
            return half ? double(fp16_to_fp32(keys16[at])) : double(keys[at]);
        };
        const auto value = [&](size_t p, size_t i) {
            const size_t at = p * kv_dim + offset + i;
            return half ? double(fp16_to_fp32(values16[at])) : double(values[at]);
        };
        std::vector<double> w(n), out(hd);
        double max = -INFINITY, sum = 0;
        // The scores are scaled dot products. Subtracting their maximum before `exp` keeps the
        // softmax from overflowing.
        for (size_t p = 0; p < n; ++p) {
            for (size_t i = 0; i < hd; ++i) w[p] += q[i] * key(p, i);
            w[p] *= scale;
            max = std::max(max, w[p]);
        }
        for (double& x : w) sum += x = std::exp(x - max);
        for (size_t i = 0; i < hd; ++i)
            for (size_t p = 0; p < n; ++p) out[i] += w[p] / sum * value(p, i);
        return out;
    }
};

// A tile of queries attended a block of keys at a time, at each level, against causal softmax
// attention summed in double; each row's output equals that row attended alone, so a tile's
// shape (and the thread count that chose it) never changes a result; nothing is written
// outside the tile's rows.
TEST(AttentionKernels, BlockedTileMatchesCausalAttentionInDouble) {
    struct Case {
        // `first` is the number of positions already in the cache before the tile's queries.
        size_t hd, heads, positions, first;  // first: positions already in the cache
    };
    const Case cases[] = {
        {128, 8, 8, 0},   // a whole tile from the start
        {64, 3, 5, 0},    // fewer positions than a block, three heads
        {70, 2, 1, 40},   // one query continuing a cache; a head size off the vector width
        {128, 4, 7, 61},  // a continuation whose queries cross a block boundary
        {16, 1, 33, 0},   // more queries than a block
        {96, 8, 8, 100},  // grouped heads late in a longer cache
    };
    std::mt19937 rng(17);
    std::normal_distribution<float> normal;
    for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
        if (isa > detected_isa()) continue;
        const detail::AttentionKernels& kernels = detail::attention_kernels(isa);
        for (const Case& c : cases)
            for (bool half : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "isa " << int(isa) << " hd " << c.hd << " heads " << c.heads
                             << " positions " << c.positions << " first " << c.first << " half "
                             << half);
                // The head sits in the middle of each cache row, with padding on both sides. A
                // kernel that read the wrong offset or the wrong row length would fail.
                const size_t hd = c.hd, kv_dim = 2 * hd + 3, offset = hd + 1;
                const size_t keys_n = c.first + c.positions;
                // Each position holds heads + 2 query heads; the tile takes heads 1..heads.
                const size_t stride = (c.heads + 2) * hd;
                std::vector<float> q(c.positions * stride);
                for (float& x : q) x = normal(rng);
                const RandomCache cache(keys_n * kv_dim, rng);
                const auto& [keys, values, keys16, values16] = cache;
                const float scale = 1.0f / std::sqrt(float(hd));
                std::vector<float> scratch;
                const auto run = [&](const detail::QueryTile& tile) {
                    if (half)
                        detail::attend_block(kernels, tile, keys16.data(), values16.data(), kv_dim,
                                             offset, hd, scale, scratch);
                    else
                        detail::attend_block(kernels, tile, keys.data(), values.data(), kv_dim,
                                             offset, hd, scale, scratch);
                };
                std::vector<float> out(q.size(), 9.0f);
                // The tile starts one head into each position and spans `heads` heads. Every head
                // shares the single key-value head at `offset`. Position t attends cache rows 0
                // through first + t.
                run({q.data() + hd, out.data() + hd, stride, c.positions, c.heads, c.first});
                for (size_t t = 0; t < c.positions; ++t)
                    for (size_t head = 0; head < c.heads + 2; ++head) {
                        const float* got = &out[t * stride + head * hd];
                        // The first and last head slots of each position lie outside the tile.
                        // They must keep their fill of 9.
                        if (head == 0 || head == c.heads + 1) {
                            for (size_t i = 0; i < hd; ++i)
                                ASSERT_EQ(got[i], 9.0f) << "wrote outside the tile";
                            continue;
                        }
                        const float* qv = &q[t * stride + head * hd];
                        const auto want = cache.attend_in_double(qv, c.first + t + 1, kv_dim,
                                                                 offset, hd, scale, half);
                        for (size_t i = 0; i < hd; ++i)
                            ASSERT_NEAR(got[i], want[i], half ? 1e-2 : 2e-5)
                                << "position " << t << " head " << head << " value " << i;
                        // the same row alone
                        std::vector<float> alone(hd, -1.0f);
                        // The same query alone, as a one-position, one-head tile at position first
                        // + t, must give exactly the tile's output.
                        run({qv, alone.data(), stride, 1, 1, c.first + t});
                        for (size_t i = 0; i < hd; ++i)
                            ASSERT_EQ(alone[i], got[i]) << "position " << t << " head " << head;
                    }
            }
    }
}

// One position's attention cut into spans of the cache and folded back agrees with causal
// softmax attention in double, whatever the span, and each head's result is the same whether
// its group is attended together or a head at a time.
TEST(AttentionKernels, OnePositionInSpansMatchesAttentionInDouble) {
    std::mt19937 rng(23);
    std::normal_distribution<float> normal;
    for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
        if (isa > detected_isa()) continue;
        const detail::AttentionKernels& kernels = detail::attention_kernels(isa);
        for (size_t hd : {64, 128})
            for (size_t keys_n : {1, 33, 300})
                for (size_t span : {32, 128})
                    for (bool half : {false, true}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "isa " << int(isa) << " hd " << hd << " keys " << keys_n
                                     << " span " << span << " half " << half);
                        constexpr size_t kHeads = 4;
                        const size_t kv_dim = 2 * hd + 3, offset = hd + 1;
                        std::vector<float> q(kHeads * hd);
                        for (float& x : q) x = normal(rng);
                        const RandomCache cache(keys_n * kv_dim, rng);
                        const auto& [keys, values, keys16, values16] = cache;
                        const float scale = 1.0f / std::sqrt(float(hd));
                        std::vector<float> scratch;
                        // Attends `heads` heads from `first`, span by span, into out.
                        const auto run = [&](size_t first, size_t heads, float* out) {
                            // Ceiling division: for example, 300 keys in spans of 128 give three
                            // spans, covering 0..128, 128..256 and 256..300.
                            const size_t spans = (keys_n + span - 1) / span;
                            // Each span stores `heads` × hd output values, then two arrays of one
                            // value per head. The three pointers of each part locate these.
                            std::vector<float> store(spans * heads * (hd + 2));
                            std::vector<detail::AttentionPart> parts;
                            for (size_t sp = 0; sp < spans; ++sp) {
                                float* base = store.data() + sp * heads * (hd + 2);
                                parts.push_back({base, base + heads * hd, base + heads * (hd + 1)});
                                const size_t from = sp * span, to = std::min(keys_n, from + span);
                                if (half)
                                    detail::attend_part(kernels, &q[first * hd], heads, keys_n - 1,
                                                        keys16.data(), values16.data(), kv_dim,
                                                        offset, hd, scale, from, to, scratch,
                                                        parts.back());
                                else
                                    detail::attend_part(kernels, &q[first * hd], heads, keys_n - 1,
                                                        keys.data(), values.data(), kv_dim, offset,
                                                        hd, scale, from, to, scratch, parts.back());
                            }
                            // Folds the spans' parts into each head's final output.
                            detail::merge_parts(parts, heads, hd, out);
                        };
                        std::vector<float> together(kHeads * hd, 9.0f);
                        run(0, kHeads, together.data());
                        for (size_t head = 0; head < kHeads; ++head) {
                            std::vector<float> alone(hd, -1.0f);
                            run(head, 1, alone.data());
                            const float* got = &together[head * hd];
                            // Each head must come out exactly the same whether it is attended
                            // alone or together with its group.
                            for (size_t i = 0; i < hd; ++i) ASSERT_EQ(alone[i], got[i]) << head;
                            const auto want = cache.attend_in_double(&q[head * hd], keys_n, kv_dim,
                                                                     offset, hd, scale, half);
                            for (size_t i = 0; i < hd; ++i)
                                ASSERT_NEAR(got[i], want[i], half ? 1e-2 : 2e-5)
                                    << "head " << head << " value " << i;
                        }
                    }
    }
}

// Runs `VectorKernels` once for each level, naming each instance after the level.
INSTANTIATE_TEST_SUITE_P(Levels, VectorKernels, ::testing::ValuesIn(kVectorLevels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ml::gguf
