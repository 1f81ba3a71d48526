#include "ml/whisper/mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/sound_file.h"
#include "ml/thread_pool.h"
#include "ml/whisper/context.h"
#include "ml/whisper/model_file.h"
#include "ml/whisper/test_fixtures.h"

namespace ml::whisper {
namespace {

TEST(LogMel, MatchesReferenceSpectrogramOfSpeech) {
    auto dir = testing::fixture_dir();
    if (!dir) GTEST_SKIP() << "whisper fixtures not found (set MURNAVEL_FIXTURES_DIR)";
    auto model = ModelFile::open(*dir / "for-tests-ggml-tiny.bin");
    ASSERT_TRUE(model) << model.error();
    const auto samples = audio::read_samples(*dir / "speech.wav", kSampleRate);
    ASSERT_TRUE(samples) << samples.error();
    ASSERT_EQ(samples->size(), 75607u);
    const auto reference = testing::read_f32(*dir / "speech.mel.f32");
    ASSERT_EQ(reference.size(), 80u * 3000u);

    ml::ThreadPool pool(4);
    const Mel mel = log_mel_spectrogram(*samples, (*model)->mel_filters(), 80, pool);
    EXPECT_EQ(mel.n_len, 3472);
    EXPECT_EQ(mel.n_len_org, 472);
    float max_diff = 0.0f, max_pad_diff = 0.0f;
    for (int m = 0; m < 80; ++m) {
        for (int t = 0; t < 3000; ++t) {
            const float diff = std::abs(mel.data[m * mel.n_len + t] - reference[m * 3000 + t]);
            max_diff = std::max(max_diff, diff);
            if (t >= 474) max_pad_diff = std::max(max_pad_diff, diff);
        }
    }
    EXPECT_LE(max_diff, 1e-4f);
    EXPECT_LE(max_pad_diff, 1e-6f);  // the clamp value of the padding frames
    EXPECT_NEAR(reference[80 * 3000 - 1], -0.7024324f, 1e-6f);
}

TEST(LogMel, SameResultWithOneOrManyThreads) {
    std::vector<float> samples(16000 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    std::vector<float> filters(80 * 201, 0.0f);
    for (int m = 0; m < 80; ++m) filters[m * 201 + m * 2] = 1.0f;
    ml::ThreadPool one(1), four(4);
    const Mel a = log_mel_spectrogram(samples, filters, 80, one);
    const Mel b = log_mel_spectrogram(samples, filters, 80, four);
    EXPECT_EQ(a.data, b.data);
}

}  // namespace
}  // namespace ml::whisper
