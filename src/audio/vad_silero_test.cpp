// The voice-activity session and segmenter on the real Silero model built into the program,
// fed speech synthesised by espeak-ng and shaped by sox in a temporary folder.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/silero_model.h"
#include "audio/vad.h"
#include "audio/vad_session.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

namespace fs = std::filesystem;

constexpr const char* kText =
    "The quarterly review starts now. Please share your screen with everyone.";

bool have_tools() {
    return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") ==
           0;
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<float> read_f32(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
    return samples;
}

// Speech audio: one second of silence, the sentence, one second of silence.
class SileroVad : public testing::Test {
protected:
    void SetUp() override {
        if (!have_tools()) GTEST_SKIP() << "espeak-ng and sox are needed";
        const fs::path wav = m_dir.path() / "speech.wav";
        ASSERT_TRUE(run(fmt::format("espeak-ng -w '{}' '{}'", wav.string(), kText)));
        m_speech_wav = wav;
    }

    // The speech at `rate`, optionally mixed with white noise at `noise_volume`.
    std::vector<float> speech(int rate, double noise_volume = 0) {
        const fs::path out = m_dir.path() / fmt::format("speech_{}_{}.raw", rate, noise_volume);
        std::string command = fmt::format("sox '{}' -r {} -c 1 -t f32 '{}' pad 1 1",
                                          m_speech_wav.string(), rate, out.string());
        if (noise_volume > 0) {
            const fs::path clean = m_dir.path() / "clean.raw";
            const fs::path noise = m_dir.path() / "noise.raw";
            EXPECT_TRUE(run(fmt::format("sox '{}' -r {} -c 1 -t f32 '{}' pad 1 1",
                                        m_speech_wav.string(), rate, clean.string())));
            const double seconds = static_cast<double>(read_f32(clean).size()) / rate;
            EXPECT_TRUE(run(fmt::format("sox -n -r {} -c 1 -t f32 '{}' synth {} whitenoise vol {}",
                                        rate, noise.string(), seconds, noise_volume)));
            command =
                fmt::format("sox -m -r {0} -c 1 -t f32 '{1}' -r {0} -c 1 -t f32 '{2}' -t f32 '{3}'",
                            rate, clean.string(), noise.string(), out.string());
        }
        EXPECT_TRUE(run(command));
        return read_f32(out);
    }

    double speech_seconds() {
        const fs::path raw = m_dir.path() / "plain.raw";
        EXPECT_TRUE(run(fmt::format("sox '{}' -r 16000 -c 1 -t f32 '{}'", m_speech_wav.string(),
                                    raw.string())));
        return static_cast<double>(read_f32(raw).size()) / 16000.0;
    }

    testing_support::TempDir m_dir;
    fs::path m_speech_wav;
};

std::vector<VadTransition> run_session(VadSession& session, const std::vector<float>& samples,
                                       std::size_t block) {
    std::vector<VadTransition> all;
    for (std::size_t i = 0; i < samples.size(); i += block) {
        const std::size_t n = std::min(block, samples.size() - i);
        auto transitions = session.process(std::span(samples).subspan(i, n));
        EXPECT_TRUE(transitions) << transitions.error();
        if (!transitions) break;
        for (auto& t : *transitions) all.push_back(std::move(t));
    }
    return all;
}

VadConfig config_at(uint64_t rate) {
    VadConfig config;
    config.sample_rate = rate;
    config.positive_speech_threshold = 0.5f;
    return config;
}

TEST_F(SileroVad, FindsSpeechWithSensibleTimesAt16kAnd8k) {
    const double spoken_ms = speech_seconds() * 1000;
    for (int rate : {16000, 8000}) {
        SCOPED_TRACE(rate);
        auto session = VadSession::create(config_at(static_cast<uint64_t>(rate)));
        ASSERT_TRUE(session) << session.error();
        EXPECT_EQ((*session)->frame_samples(), static_cast<std::size_t>(rate * 30 / 1000));
        const auto transitions =
            run_session(**session, speech(rate), static_cast<std::size_t>(rate / 10));
        ASSERT_GE(transitions.size(), 2u);
        const auto* start = std::get_if<SpeechStart>(&transitions.front());
        const auto* end = std::get_if<SpeechEnd>(&transitions.back());
        ASSERT_TRUE(start && end);
        // The sentence starts after one second; the start is 300 ms early by design.
        EXPECT_NEAR(static_cast<double>(start->timestamp_ms), 700, 250);
        EXPECT_NEAR(static_cast<double>(end->end_timestamp_ms), 1000 + spoken_ms + 400, 500);
        EXPECT_EQ(end->samples.size(), (end->end_timestamp_ms - end->start_timestamp_ms) *
                                           static_cast<uint64_t>(rate / 1000));
    }
}

TEST_F(SileroVad, SilenceAndSteadyNoiseGiveNoSpeech) {
    struct Case {
        const char* name;
        std::string synth;
    };
    const Case cases[] = {
        {"silence", ""},
        {"white noise", "whitenoise vol 0.05"},
        {"brown noise", "brownnoise vol 0.2"},
        {"hum", "sine 50 vol 0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(16000 * 5, 0.0f);
        if (!c.synth.empty()) {
            const fs::path raw = m_dir.path() / "noise_case.raw";
            ASSERT_TRUE(run(
                fmt::format("sox -n -r 16000 -c 1 -t f32 '{}' synth 5 {}", raw.string(), c.synth)));
            samples = read_f32(raw);
        }
        auto session = VadSession::create(config_at(16000));
        ASSERT_TRUE(session);
        EXPECT_TRUE(run_session(**session, samples, 480).empty());
    }
}

TEST_F(SileroVad, SegmenterAt48kFindsSpeechInNoise) {
    const double spoken_ms = speech_seconds() * 1000;
    ContinuousVadProcessor::Params params;
    params.input_sample_rate = 48000;
    params.redemption_ms = 600;
    params.positive_threshold = 0.4f;
    auto segmenter = ContinuousVadProcessor::create(params);
    ASSERT_TRUE(segmenter) << segmenter.error();
    const auto samples = speech(48000, 0.02);
    std::vector<SpeechSegment> segments;
    for (std::size_t i = 0; i < samples.size(); i += 4800) {
        auto done = (*segmenter)
                        ->process_audio(std::span(samples).subspan(
                            i, std::min<std::size_t>(4800, samples.size() - i)));
        ASSERT_TRUE(done) << done.error();
        for (auto& s : *done) segments.push_back(std::move(s));
    }
    auto rest = (*segmenter)->flush();
    ASSERT_TRUE(rest);
    for (auto& s : *rest) segments.push_back(std::move(s));
    ASSERT_FALSE(segments.empty());
    EXPECT_NEAR(segments.front().start_timestamp_ms, 700, 250);
    EXPECT_NEAR(segments.back().end_timestamp_ms, 1000 + spoken_ms + 400, 500);
    for (const auto& s : segments) EXPECT_GT(s.samples.size(), 16000u / 2);
}

TEST_F(SileroVad, StateCarriesAcrossFramesAndBlocks) {
    const auto samples = speech(16000);
    // The same frame scores differently on a fresh model and after a second of speech.
    const std::span<const float> probe = std::span(samples).subspan(16000 + 8000, 480);
    auto fresh = SileroModel::create(silero_model_bytes(), 16000);
    auto warmed = SileroModel::create(silero_model_bytes(), 16000);
    ASSERT_TRUE(fresh && warmed);
    for (std::size_t i = 16000; i + 480 <= 16000 + 8000; i += 480)
        ASSERT_TRUE((*warmed)->forward(std::span(samples).subspan(i, 480)));
    const float cold = *(*fresh)->forward(probe);
    const float warm = *(*warmed)->forward(probe);
    EXPECT_GT(std::abs(cold - warm), 1e-3f);
    // Frames are cut the same whatever the block sizes.
    auto by_frame = VadSession::create(config_at(16000));
    auto by_block = VadSession::create(config_at(16000));
    ASSERT_TRUE(by_frame && by_block);
    const auto a = run_session(**by_frame, samples, 480);
    const auto b = run_session(**by_block, samples, 1234);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].index(), b[i].index());
}

}  // namespace
}  // namespace audio
