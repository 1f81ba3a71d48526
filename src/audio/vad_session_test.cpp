#include "audio/vad_session.h"

#include <gtest/gtest.h>

#include "audio/scripted_model.h"

namespace audio {
namespace {

using testing_support::repeat;
using testing_support::ScriptedModel;

constexpr float kSpeech = 0.9f;
constexpr float kSilent = 0.1f;
constexpr float kBetween = 0.4f;  // between the 0.35 negative and 0.5 positive thresholds
constexpr std::size_t kFrame = 480;

std::unique_ptr<VadSession> make_session(std::vector<float> script, float rest = kSilent,
                                         ScriptedModel::Log* log = nullptr,
                                         VadConfig config = VadConfig{}) {
    auto model = std::make_unique<ScriptedModel>(std::move(script), rest, log);
    auto session = VadSession::create_with_model(std::move(model), config);
    EXPECT_TRUE(session) << session.error();
    return std::move(*session);
}

// Feeds `frames` frames whose samples carry their stream index, one frame per call, and
// returns each transition with the index of the frame that produced it.
struct Seen {
    std::size_t frame;
    VadTransition transition;
};
std::vector<Seen> feed(VadSession& session, std::size_t frames, std::size_t first_frame = 0,
                       SpeechSamples speech_samples = SpeechSamples::Copy) {
    std::vector<Seen> seen;
    std::vector<float> samples(kFrame);
    for (std::size_t f = first_frame; f < first_frame + frames; ++f) {
        for (std::size_t i = 0; i < kFrame; ++i) samples[i] = static_cast<float>(f * kFrame + i);
        auto transitions = session.process(samples, speech_samples);
        EXPECT_TRUE(transitions) << transitions.error();
        for (auto& t : *transitions) seen.push_back({f, std::move(t)});
    }
    return seen;
}

TEST(VadSession, RefusesSampleRatesOtherThan8kAnd16k) {
    VadConfig config;
    config.sample_rate = 44100;
    auto session = VadSession::create_with_model(
        std::make_unique<ScriptedModel>(std::vector<float>{}, 0.f), config);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "Unsupported sample rate, use 8000 or 16000!");
    const std::byte junk[] = {std::byte{1}, std::byte{2}};
    auto from_bytes = VadSession::create_from_bytes(junk, config);
    ASSERT_FALSE(from_bytes);
    EXPECT_EQ(from_bytes.error(), "Unsupported sample rate, use 8000 or 16000!");
}

TEST(VadSession, ReportsModelBytesThatAreNoModel) {
    const std::byte junk[] = {std::byte{0xff}, std::byte{0xff}, std::byte{0xff}};
    auto session = VadSession::create_from_bytes(junk, VadConfig{});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "parse model: not a valid ONNX model");
}

TEST(VadSession, RunsOnlyWholeFrames) {
    ScriptedModel::Log log;
    auto session = make_session({}, kSilent, &log);
    std::vector<float> samples(479, 0.0f);
    ASSERT_TRUE(session->process(samples));
    EXPECT_EQ(log.frames.size(), 0u);
    const float one = 1.0f;
    ASSERT_TRUE(session->process(std::span(&one, 1)));
    EXPECT_EQ(log.frames.size(), 1u);
    EXPECT_EQ(log.frames[0].size(), kFrame);
    EXPECT_EQ(session->processed_duration(), std::chrono::milliseconds(30));
}

TEST(VadSession, StartsOnTenthFrameAndEndsOnTwentyFirstSilentFrame) {
    // Ends without their samples keep the same times and trim the kept audio the same way.
    for (const SpeechSamples mode : {SpeechSamples::Copy, SpeechSamples::Omit}) {
        SCOPED_TRACE(mode == SpeechSamples::Copy ? "samples copied" : "samples omitted");
        std::vector<float> script;
        repeat(script, 20, kSilent);  // frames 0..19
        repeat(script, 30, kSpeech);  // onset at frame 20, last speech frame 49
        auto session = make_session(script);
        const auto seen = feed(*session, 71, 0, mode);
        ASSERT_EQ(seen.size(), 2u);
        // Onset frame 20 starts at 600 ms; minus the 300 ms pad.
        EXPECT_EQ(seen[0].frame, 29u);
        EXPECT_EQ(std::get<SpeechStart>(seen[0].transition).timestamp_ms, 300u);
        // Frames 50..69 are 20 silent frames (600 ms): not yet; the 21st (70) ends.
        EXPECT_EQ(seen[1].frame, 70u);
        const auto& end = std::get<SpeechEnd>(seen[1].transition);
        EXPECT_EQ(end.start_timestamp_ms, 300u);
        EXPECT_EQ(end.end_timestamp_ms, 50u * 30 + 400);  // end of frame 49, plus the pad
        if (mode == SpeechSamples::Copy) {
            ASSERT_EQ(end.samples.size(), (1900u - 300u) * 16);
            EXPECT_EQ(end.samples.front(), 300.0f * 16);
            EXPECT_EQ(end.samples.back(), 1900.0f * 16 - 1);
        } else {
            EXPECT_TRUE(end.samples.empty());
        }
        // The kept audio now begins one sample after the speech end, before the post-speech
        // pad.
        EXPECT_EQ(session->kept_audio_offset(), 1500u * 16 + 1);
    }
}

TEST(VadSession, RedemptionOf800msEndsOnTwentySeventhSilentFrame) {
    std::vector<float> script;
    repeat(script, 15, kSpeech);
    VadConfig config;
    config.redemption_time = std::chrono::milliseconds(800);
    auto session = make_session(script, kSilent, nullptr, config);
    const auto seen = feed(*session, 60);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<SpeechStart>(seen[0].transition).timestamp_ms, 0u);  // onset inside 300 ms
    EXPECT_EQ(seen[1].frame, 14u + 27);
}

TEST(VadSession, DropsCandidateInterruptedBeforeTenthFrame) {
    std::vector<float> script;
    repeat(script, 20, kSilent);
    repeat(script, 8, kSpeech);   // frames 20..27
    repeat(script, 1, kSilent);   // frame 28, the candidate's ninth, drops it
    repeat(script, 12, kSpeech);  // new onset at frame 29
    auto session = make_session(script);
    const auto seen = feed(*session, 50);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, 38u);
    EXPECT_EQ(std::get<SpeechStart>(seen[0].transition).timestamp_ms, 29u * 30 - 300);
}

TEST(VadSession, FramesBetweenThresholdsNeitherStartNorEndSpeech) {
    std::vector<float> script;
    repeat(script, 30, kBetween);  // never above 0.5: no candidate
    repeat(script, 12, kSpeech);   // onset at 30, start reported at 39
    repeat(script, 40, kBetween);  // not silent: cannot end speech
    auto session = make_session(script);
    auto seen = feed(*session, 82);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, 39u);
    // Silence counts from the first silent frame after them.
    seen = feed(*session, 21, 82);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frame, 102u);
    EXPECT_EQ(std::get<SpeechEnd>(seen[0].transition).end_timestamp_ms, 82u * 30 + 400);
}

TEST(VadSession, FailedRunDropsTransitionsAndRerunsTheFrame) {
    ScriptedModel::Log log;
    auto model = std::make_unique<ScriptedModel>(std::vector<float>(10, kSpeech), kSpeech, &log);
    ScriptedModel* script = model.get();
    auto session = std::move(*VadSession::create_with_model(std::move(model), VadConfig{}));
    feed(*session, 9);
    // Two frames in one call: frame 9 would report the start, frame 10 fails.
    std::vector<float> two(2 * kFrame);
    for (std::size_t i = 0; i < two.size(); ++i) two[i] = static_cast<float>(9 * kFrame + i);
    ASSERT_TRUE(session->process(std::span(two).first(kFrame)));  // frame 9: start reported
    script->fail_next("model broke");
    auto failed = session->process(std::span(two).last(kFrame));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "model broke");
    EXPECT_EQ(session->processed_duration(), std::chrono::milliseconds(300));
    // The next call runs frame 10 again, then the new frame 11.
    std::vector<float> next(kFrame, 0.0f);
    ASSERT_TRUE(session->process(next));
    ASSERT_GE(log.frames.size(), 3u);
    EXPECT_EQ(log.frames[log.frames.size() - 2], log.frames[log.frames.size() - 3]);
    EXPECT_EQ(log.frames[log.frames.size() - 2].front(), 10.0f * kFrame);
}

TEST(VadSession, GetSpeechRefusesRangesOutsideKeptAudio) {
    std::vector<float> script;
    repeat(script, 12, kSpeech);
    auto session = make_session(script);
    feed(*session, 40);  // speech ended at frame 32: audio up to 360 ms is cut away
    auto before = session->get_speech(100, 200);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "Duration 100ms is outside of session audio range");
    auto past_end = session->get_speech(400, 5000);
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error(), "Duration 5000ms is outside of session audio range");
    auto tail = session->get_speech(1000, std::nullopt);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), (40u * 30 - 1000) * 16);
}

TEST(VadSession, LongSilenceKeepsBoundedAudioAndLaterSpeechIsWhole) {
    std::vector<float> script;
    repeat(script, 4000, kSilent);  // two minutes
    repeat(script, 15, kSpeech);
    auto session = make_session(script);
    feed(*session, 4000);
    // Only about the pre-speech pad (plus at most a second) stays.
    EXPECT_GE(session->kept_audio_offset(), 4000u * kFrame - 300 * 16 - 16 - 16000);
    const auto seen = feed(*session, 40, 4000);
    ASSERT_EQ(seen.size(), 2u);
    const auto& end = std::get<SpeechEnd>(seen[1].transition);
    EXPECT_EQ(end.start_timestamp_ms, 4000u * 30 - 300);
    ASSERT_FALSE(end.samples.empty());
    EXPECT_EQ(end.samples.front(), static_cast<float>(end.start_timestamp_ms * 16));
}

}  // namespace
}  // namespace audio
