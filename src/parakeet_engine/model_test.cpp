// The model layer on a tiny model of the real export's layout (tests/fixtures/parakeet/
// make_model.py), against NumPy's values for the same weights.
#include "parakeet_engine/model.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "ml/onnx/model_loader.h"
#include "parakeet_engine/decoding.h"
#include "testing/python_fixture.h"
#include "testing/test_paths.h"

namespace parakeet_engine {
namespace {

namespace fs = std::filesystem;
using ml::onnx::DataType;
using ml::onnx::Tensor;

class FixtureModel : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<testing_support::TempDir>();
        s_built = testing_support::run_fixture_script("tests/fixtures/parakeet/make_model.py",
                                                      testing_support::shell_quote(s_dir->path()));
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    void SetUp() override {
        ASSERT_TRUE(s_built) << "make_model.py failed (python3 with onnx and numpy)";
    }

    static fs::path model_dir() { return s_dir->path() / "model"; }
    static Tensor reference(const std::string& name) {
        auto bytes = ml::onnx::read_file_bytes(s_dir->path() / "reference" / (name + ".pb"));
        EXPECT_TRUE(bytes) << name;
        auto tensor = ml::onnx::load_tensor(*bytes);
        EXPECT_TRUE(tensor) << name;
        return std::move(*tensor);
    }

    static std::unique_ptr<testing_support::TempDir> s_dir;
    static bool s_built;
};
std::unique_ptr<testing_support::TempDir> FixtureModel::s_dir;
bool FixtureModel::s_built = false;

testing::AssertionResult close(const Tensor& actual, const Tensor& expected, float tolerance) {
    if (actual.shape() != expected.shape() || actual.type() != expected.type())
        return testing::AssertionFailure() << "shape or type differs";
    if (actual.type() == DataType::Int64) {
        for (int64_t i = 0; i < actual.size(); ++i)
            if (actual.data<int64_t>()[i] != expected.data<int64_t>()[i])
                return testing::AssertionFailure() << "element " << i;
        return testing::AssertionSuccess();
    }
    float worst = 0;
    for (int64_t i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(actual.data<float>()[i] - expected.data<float>()[i]));
    if (worst > tolerance) return testing::AssertionFailure() << "largest difference " << worst;
    return testing::AssertionSuccess();
}

TEST_F(FixtureModel, FullPrecisionMatchesNumPy) {
    auto model = ParakeetModel::open(model_dir(), false);
    ASSERT_TRUE(model) << model.error().text();
    EXPECT_EQ((*model)->vocab_size(), 17u);
    EXPECT_EQ((*model)->blank_idx(), 16);
    auto features = (*model)->preprocess(reference("waveforms"), reference("waveforms_lens"));
    ASSERT_TRUE(features) << features.error().text();
    EXPECT_TRUE(close(features->first, reference("features"), 1e-4f));
    EXPECT_TRUE(close(features->second, reference("features_lens"), 0));

    auto encoded = (*model)->encode(reference("features"), reference("features_lens"));
    ASSERT_TRUE(encoded) << encoded.error().text();
    // The model returns [batch, T, D]; the reference is the network's [batch, D, T].
    const Tensor expected = reference("encoded");
    ASSERT_EQ(encoded->first.dim(1), expected.dim(2));
    Tensor swapped(DataType::Float, expected.shape());
    for (int64_t b = 0; b < expected.dim(0); ++b)
        for (int64_t d = 0; d < expected.dim(1); ++d)
            for (int64_t t = 0; t < expected.dim(2); ++t)
                swapped.data<float>()[(b * expected.dim(1) + d) * expected.dim(2) + t] =
                    encoded->first.data<float>()[(b * expected.dim(2) + t) * expected.dim(1) + d];
    EXPECT_TRUE(close(swapped, expected, 1e-4f));
    EXPECT_TRUE(close(encoded->second, reference("encoded_lengths"), 0));
}

TEST_F(FixtureModel, DecoderStepMatchesNumPyInBothPrecisions) {
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized ? "int8" : "fp32");
        const std::string suffix = quantized ? "_int8" : "";
        auto model = ParakeetModel::open(model_dir(), quantized);
        ASSERT_TRUE(model) << model.error().text();
        auto initial = (*model)->create_decoder_state();
        ASSERT_TRUE(initial);
        EXPECT_EQ(initial->state_1.shape(), (ml::onnx::Shape{2, 1, 8}));
        DecoderState state{reference("state_in_1" + suffix), reference("state_in_2" + suffix)};
        const Tensor frame = reference("frame" + suffix);
        auto step = (*model)->decode_step({5}, state, frame.data<float>());
        ASSERT_TRUE(step) << step.error().text();
        const Tensor logits = reference("logits" + suffix);
        ASSERT_EQ(step->logits.size(), 22u);  // 16 tokens, blank, 5 durations
        for (std::size_t i = 0; i < step->logits.size(); ++i)
            EXPECT_NEAR(step->logits[i], logits.data<float>()[i], 1e-4f) << i;
        EXPECT_TRUE(close(step->state.state_1, reference("state_out_1" + suffix), 1e-4f));
        EXPECT_TRUE(close(step->state.state_2, reference("state_out_2" + suffix), 1e-4f));
    }
}

// Dynamic quantisation of activations makes the int8 encoder differ from NumPy by up to a few
// quantisation steps where a value sits on a rounding edge; the shape of the result and the
// lengths are exact.
TEST_F(FixtureModel, QuantizedEncoderFollowsNumPy) {
    auto model = ParakeetModel::open(model_dir(), true);
    ASSERT_TRUE(model) << model.error().text();
    auto encoded = (*model)->encode(reference("features"), reference("features_lens"));
    ASSERT_TRUE(encoded) << encoded.error().text();
    const Tensor expected = reference("encoded_int8");
    EXPECT_EQ(encoded->first.dim(2), expected.dim(1));
    EXPECT_TRUE(close(encoded->second, reference("encoded_lengths_int8"), 0));
    double total = 0;
    for (int64_t b = 0; b < expected.dim(0); ++b)
        for (int64_t d = 0; d < expected.dim(1); ++d)
            for (int64_t t = 0; t < expected.dim(2); ++t)
                total += std::abs(
                    expected.data<float>()[(b * expected.dim(1) + d) * expected.dim(2) + t] -
                    encoded->first.data<float>()[(b * expected.dim(2) + t) * expected.dim(1) + d]);
    EXPECT_LT(total / static_cast<double>(expected.size()), 1e-3);
}

TEST_F(FixtureModel, FallsBackPerFileAndRefusesIncompleteFolders) {
    testing_support::TempDir dir;
    for (const char* file :
         {"encoder-model.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"})
        fs::copy_file(model_dir() / file, dir.path() / file);
    EXPECT_TRUE(ParakeetModel::open(dir.path(), true));

    fs::remove(dir.path() / "nemo128.onnx");
    auto missing = ParakeetModel::open(dir.path(), true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "ORT error: File at `" + (dir.path() / "nemo128.onnx").string() + "` does not exist");

    fs::copy_file(model_dir() / "nemo128.onnx", dir.path() / "nemo128.onnx");
    std::ofstream(dir.path() / "vocab.txt") << "a 0\nb 1\n";
    auto no_blank = ParakeetModel::open(dir.path(), true);
    ASSERT_FALSE(no_blank);
    EXPECT_EQ(no_blank.error().text(), "I/O error");
}

TEST_F(FixtureModel, TranscribesSilenceToEmptyOrTokensWithoutError) {
    auto model = ParakeetModel::open(model_dir(), true);
    ASSERT_TRUE(model);
    auto result = transcribe_samples(**model, std::vector<float>(8000, 0.0f));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->tokens.size(), result->timestamps.size());
}

}  // namespace
}  // namespace parakeet_engine
