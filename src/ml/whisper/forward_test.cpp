// Encoder and decoder against the reference logits of the micro model's 4-token prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/sound_file.h"
#include "ml/whisper/context.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/state.h"
#include "ml/whisper/test_fixtures.h"

namespace ml::whisper {
namespace {

constexpr int kVocab = 51865;

struct LogitsCase {
    const char* model;
    float max_rel;  // max abs difference / max |logit|
    float max_rms;
    int argmax_rows;  // rows whose argmax must agree (margins too small beyond)
};

class PromptLogits : public ::testing::TestWithParam<LogitsCase> {};

TEST_P(PromptLogits, MatchReferenceWithinTolerance) {
    const LogitsCase& c = GetParam();
    auto dir = testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    auto context = Context::from_file(*dir / (std::string(c.model) + ".bin"));
    ASSERT_TRUE(context) << context.error();
    auto state = State::create(**context);
    ASSERT_TRUE(state);
    const auto reference = testing::read_f32(*dir / (std::string(c.model) + ".prompt-logits.f32"));
    ASSERT_EQ(reference.size(), 4u * kVocab);

    const auto samples = audio::read_samples(*dir / "speech.wav", kSampleRate);
    ASSERT_TRUE(samples) << samples.error();
    (*state)->compute_mel(*samples, 4);
    ASSERT_TRUE((*state)->encode(0, 4));
    const std::vector<Token> prompt{50258, 50259, 50359, 50363};
    ASSERT_TRUE((*state)->decode(prompt, 0, 4));
    const auto logits = (*state)->logits();
    ASSERT_EQ(logits.size(), 4u * kVocab);

    float max_abs_ref = 0.0f;
    for (float v : reference) max_abs_ref = std::max(max_abs_ref, std::abs(v));
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const float* ours = logits.data() + row * kVocab;
        const float* ref = reference.data() + row * kVocab;
        float max_diff = 0.0f;
        double sq = 0.0;
        for (int i = 0; i < kVocab; ++i) {
            const float d = std::abs(ours[i] - ref[i]);
            max_diff = std::max(max_diff, d);
            sq += static_cast<double>(d) * d;
        }
        EXPECT_LE(max_diff, c.max_rel * max_abs_ref);
        EXPECT_LE(std::sqrt(sq / kVocab), c.max_rms);
        if (row < c.argmax_rows) {
            EXPECT_EQ(std::max_element(ours, ours + kVocab) - ours,
                      std::max_element(ref, ref + kVocab) - ref);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, PromptLogits,
                         ::testing::Values(LogitsCase{"micro-f16", 2e-3f, 3e-3f, 4},
                                           LogitsCase{"micro-q8_0", 3e-2f, 0.05f, 3},
                                           LogitsCase{"micro-q5_0", 3e-2f, 0.05f, 3}),
                         [](const auto& info) {
                             std::string name = info.param.model;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(PromptLogits, IncrementalDecodingMatchesTheWholePrompt) {
    auto dir = testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    auto context = Context::from_file(*dir / "micro-f16.bin");
    ASSERT_TRUE(context) << context.error();
    auto state = State::create(**context);
    const auto samples = audio::read_samples(*dir / "speech.wav", kSampleRate);
    ASSERT_TRUE(samples) << samples.error();
    (*state)->compute_mel(*samples, 2);
    ASSERT_TRUE((*state)->encode(0, 2));
    const std::vector<Token> prompt{50258, 50259, 50359, 50363};
    ASSERT_TRUE((*state)->decode(prompt, 0, 2));
    const std::vector<float> whole((*state)->logits().end() - kVocab, (*state)->logits().end());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE((*state)->decode(std::span<const Token>(&prompt[i], 1), i, 3));
    const auto last = (*state)->logits();
    float max_diff = 0.0f;
    for (int i = 0; i < kVocab; ++i) max_diff = std::max(max_diff, std::abs(last[i] - whole[i]));
    EXPECT_LE(max_diff, 1e-4f);
}

// A decoder step's products and attention are split over as many threads as the call asks
// for; the logits must not depend on the split: a 4-token prompt (several rows a product) and
// then one token, at 1, 3 and 8 threads, on a model large enough for every product to split.
TEST(PromptLogits, DoNotDependOnTheThreadCount) {
    auto dir = testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    for (TensorType type : {TensorType::F16, TensorType::Q5_0}) {
        SCOPED_TRACE(std::string(tensor_type_name(type)));
        auto dims = testing::kRandomTiny;
        dims.matrices = type;
        auto context = testing::random_model(*dir / "for-tests-ggml-tiny.bin", dims);
        ASSERT_NE(context, nullptr);
        auto state = std::move(*State::create(*context));
        state->compute_mel(std::vector<float>(3 * kSampleRate, 0.1f), 4);
        ASSERT_TRUE(state->encode(0, 4));
        const std::vector<Token> prompt{50258, 50259, 50359, 50363};
        const Token next = 440;
        std::vector<float> first_prompt, first_step;
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            ASSERT_TRUE(state->decode(prompt, 0, threads));
            const std::vector<float> logits(state->logits().begin(), state->logits().end());
            ASSERT_TRUE(state->decode(std::span<const Token>(&next, 1), 4, threads));
            const std::vector<float> step(state->logits().begin(), state->logits().end());
            if (first_prompt.empty()) {
                first_prompt = logits;
                first_step = step;
                continue;
            }
            EXPECT_TRUE(logits == first_prompt);
            EXPECT_TRUE(step == first_step);
        }
    }
}

// F32 matrices sit at any byte offset of a file; the encoder reads them in place, so each one
// must be float-aligned and hold the file's values.
TEST(Weights, F32MatricesAreAlignedWithTheFilesValues) {
    auto dir = testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    auto context =
        testing::random_model(*dir / "for-tests-ggml-tiny.bin", {64, 2, 2, TensorType::F32});
    ASSERT_NE(context, nullptr);
    std::vector<const Linear*> linears;
    for (const EncoderLayer& l : context->weights().encoder)
        for (const Linear* x :
             {&l.attn.query, &l.attn.key, &l.attn.value, &l.attn.out, &l.mlp_in, &l.mlp_out})
            linears.push_back(x);
    EXPECT_FALSE(context->weights().aligned.empty()) << "no matrix needed a copy";
    for (const Linear* l : linears) {
        ASSERT_EQ(l->weight->type, TensorType::F32);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(l->weight->data) % alignof(float), 0u);
        // The file's own tensor, found by its bytes' position among the model's tensors.
        bool found = false;
        for (const auto& [name, view] : context->model().tensors()) {
            if (view.size_bytes != l->weight->size_bytes || view.ne != l->weight->ne) continue;
            if (std::memcmp(view.data, l->weight->data, static_cast<size_t>(view.size_bytes)) == 0)
                found = true;
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace
}  // namespace ml::whisper
