#include "audio/audio_processing.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include <gtest/gtest.h>

#include "testing/test_paths.h"

namespace audio {
namespace {

TEST(AudioToMono, AveragesFramesAndKeepsPartialFrame) {
    struct Case {
        std::vector<float> in;
        uint16_t channels;
        std::vector<float> out;
    };
    const Case cases[] = {
        {{0.2f, 0.4f, 0.6f}, 2, {0.3f, 0.3f}},  // the trailing 0.6 is divided by 2
        {{}, 2, {}},
        {{1, 2, 3}, 1, {1, 2, 3}},
        {{3, 6, 9, 1, 1, 1}, 3, {6, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        const auto mono = audio_to_mono(c.in, c.channels);
        ASSERT_EQ(mono.size(), c.out.size());
        for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.out[i]);
    }
}

TEST(Resample, ChoosesQualityRowByRatio) {
    struct Case {
        uint32_t from, to;
        int sinc;
        bool cubic;
    };
    const Case cases[] = {
        {48000, 16000, 512, true}, {44100, 48000, 256, false}, {24000, 48000, 512, true},
        {32000, 48000, 384, true}, {48000, 32000, 384, false}, {16000, 8000, 512, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        const auto q = resample_quality(c.from, c.to);
        EXPECT_EQ(q.sinc_length, c.sinc);
        EXPECT_EQ(q.cubic, c.cubic);
    }
}

std::vector<float> sine(double hz, uint32_t rate, std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return s;
}

TEST(Resample, ConvertsASineWithoutShiftingIt) {
    const std::vector<float> same = {0.1f, -0.2f, 0.3f};
    EXPECT_EQ(*resample(same, 16000, 16000), same);
    EXPECT_TRUE(resample({}, 48000, 16000)->empty());
    const auto out = resample(sine(440, 48000, 48000), 48000, 16000);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), 16000u);
    const auto expected = sine(440, 16000, 16000);
    for (std::size_t i = 1000; i < 15000; i += 97) EXPECT_NEAR((*out)[i], expected[i], 2e-3) << i;
}

TEST(Resample, ResampleAudioHandsBackInputOnError) {
    const std::vector<float> in = {0.5f, 0.25f};
    EXPECT_FALSE(resample(in, 0, 16000));
    EXPECT_EQ(resample_audio(in, 0, 16000), in);
}

TEST(HighPassFilter, DecaysByAlphaAcrossCalls) {
    HighPassFilter filter(80.0f, 48000.0f);
    EXPECT_FLOAT_EQ(filter.alpha(), 0.9896366f);
    const auto first = filter.process(std::vector<float>(3, 1.0f));
    const auto second = filter.process(std::vector<float>(2, 1.0f));
    float expected = 1.0f;
    std::vector<float> all = first;
    all.insert(all.end(), second.begin(), second.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        expected *= filter.alpha();
        EXPECT_FLOAT_EQ(all[i], expected) << i;
    }
    EXPECT_FLOAT_EQ(all[0], 0.9896366f);
}

TEST(LoudnessNormalizer, DelaysClampsAndRaisesQuietInput) {
    auto normalizer = LoudnessNormalizer::create(1, 48000);
    ASSERT_TRUE(normalizer) << normalizer.error();
    // A quiet tone (about -50 LUFS) drives the gain to its +20 dB cap.
    const auto quiet = sine(1000, 48000, 48000 * 3);
    std::vector<float> scaled(quiet.size());
    for (std::size_t i = 0; i < quiet.size(); ++i) scaled[i] = quiet[i] * 0.005f;
    const auto out = (*normalizer)->normalize_loudness(scaled);
    ASSERT_EQ(out.size(), scaled.size());
    for (std::size_t i = 0; i < 479; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_FLOAT_EQ((*normalizer)->gain(), 10.0f);
    // Gain 10 makes 0.5 into 5.0, which the limiter clamps to -1 dBFS after the delay.
    const auto loud = (*normalizer)->normalize_loudness(std::vector<float>(480, 0.5f));
    EXPECT_FLOAT_EQ(loud[479], LoudnessNormalizer::kCeiling);
    EXPECT_FLOAT_EQ(loud.back(), LoudnessNormalizer::kCeiling);
    // The first 479 outputs are the quiet tail, 479 samples late, scaled by the same gain.
    EXPECT_FLOAT_EQ(loud[0], scaled[scaled.size() - 479] * 10.0f);
}

TEST(LoudnessNormalizer, SilenceNeverChangesGain) {
    auto normalizer = LoudnessNormalizer::create(1, 48000);
    ASSERT_TRUE(normalizer);
    const auto out = (*normalizer)->normalize_loudness(std::vector<float>(48000, 0.0f));
    EXPECT_EQ((*normalizer)->gain(), 1.0f);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(LoudnessNormalizer, RefusesAMeterThatCannotExist) {
    auto normalizer = LoudnessNormalizer::create(0, 48000);
    ASSERT_FALSE(normalizer);
    EXPECT_TRUE(normalizer.error().starts_with("Failed to create EBU R128 normalizer: "));
}

TEST(SanitizeFilename, ReplacesForbiddenCharactersAndTrims) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"  Q1: Plan/Review?  ", "Q1_ Plan_Review_"},
        {"\t", ""},
        {"a\"b*c<d>e\\f|g", "a_b_c_d_e_f_g"},
        {"line\nbreak", "line_break"},
        {"caf\u00e9 \u4f1a\u8b70 \U0001F3A4", "caf\u00e9 \u4f1a\u8b70 \U0001F3A4"},
        {"\u00a0wide\u3000", "wide"},
        {"x\u0085y", "x_y"},  // a C1 control character inside the name
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(sanitize_filename(c.in), c.out);
    }
}

std::chrono::system_clock::time_point march_7_2025_1405_utc() {
    using namespace std::chrono;
    return sys_days{year{2025} / March / 7} + hours{14} + minutes{5} + seconds{30};
}

TEST(CreateMeetingFolder, NamesFolderAfterTitleAndUtcMinute) {
    testing_support::TempDir dir;
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    auto folder =
        create_meeting_folder(dir.path() / "nested", "Team: Sync", march_7_2025_1405_utc());
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, dir.path() / "nested" / "Team_ Sync_2025-03-07_14-05");
    EXPECT_TRUE(std::filesystem::is_directory(*folder / ".checkpoints"));
    // The same name in the same minute reuses the folder.
    auto again =
        create_meeting_folder(dir.path() / "nested", "Team: Sync", march_7_2025_1405_utc());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *folder);
}

TEST(CreateMeetingFolder, ReportsFileSystemError) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "plain-file";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    auto folder = create_meeting_folder(file, "Standup", march_7_2025_1405_utc());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace
}  // namespace audio
