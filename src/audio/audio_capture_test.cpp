/*
 * Exercises AudioCapture from input buffer to delivered chunk. Each test builds a RecordingState,
 * usually wired to a channel through Rig, then feeds process_audio_data or handle_stream_error and
 * checks the receiver, the chunk counter or the error callback. Rig sets the sender and starts
 * recording before any capture is built, since a capture does nothing outside a recording.
 */
#include "audio/audio_capture.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace audio {
namespace {

struct Rig {
    std::shared_ptr<RecordingState> state = RecordingState::create();
    runtime::Sender<AudioChunk> sender;
    runtime::Receiver<AudioChunk> receiver;

    // Delegates so that both ends of one channel pair are moved into the members before the body
    // connects the sender and starts recording.
    Rig() : Rig(runtime::channel<AudioChunk>()) {}
    explicit Rig(std::pair<runtime::Sender<AudioChunk>, runtime::Receiver<AudioChunk>> ends)
        : sender(std::move(ends.first)), receiver(std::move(ends.second)) {
        state->set_audio_sender(sender);
        state->start_recording();
    }

    // try_recv does not block, so drain returns everything sent so far and leaves the receiver
    // empty.
    std::vector<AudioChunk> drain() {
        std::vector<AudioChunk> chunks;
        while (auto chunk = receiver.try_recv()) chunks.push_back(std::move(*chunk));
        return chunks;
    }
};

SharedDevice device(const char* name) {
    return std::make_shared<const devices::AudioDevice>(
        devices::AudioDevice{name, devices::DeviceType::Input, "", ""});
}

// offset continues the phase, so consecutive calls with offset = call * frames join into one
// unbroken sine.
std::vector<float> sine(std::size_t frames, double hz, double rate, double amplitude,
                        std::size_t offset = 0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2 * std::numbers::pi * hz * (i + offset) / rate));
    return out;
}

TEST(AudioCapture, BuffersSmallBlocksUntilTheResamplerCanRun) {
    Rig rig;
    // 44100 Hz forces resampling, and the System type leaves out the filters, so only the
    // resampler shapes the output.
    AudioCapture capture(device("Speakers"), rig.state, 44100, 1, DeviceType::System);
    ASSERT_TRUE(capture.needs_resampling());

    capture.process_audio_data(sine(441, 1000, 44100, 0.5));
    EXPECT_TRUE(rig.drain().empty()) << "441 frames are less than one 512-frame block";
    EXPECT_EQ(capture.chunks_sent(), 0u);

    std::size_t produced = 0;
    std::uint64_t expected_id = 0;
    const std::size_t calls = 200;
    // Starts at 1 because the buffer above was call 0, so calls counts every buffer fed in.
    for (std::size_t call = 1; call < calls; ++call) {
        capture.process_audio_data(sine(441, 1000, 44100, 0.5, call * 441));
        for (auto& chunk : rig.drain()) {
            EXPECT_EQ(chunk.sample_rate, 48000u);
            EXPECT_EQ(chunk.device_type, DeviceType::System);
            EXPECT_EQ(chunk.chunk_id, expected_id++);
            produced += chunk.data.size();
        }
    }
    // Everything but the buffered tail (< 512 frames) and the filter's delay came out.
    const double expected = calls * 441 * 48000.0 / 44100.0;
    // 200 calls of 441 frames give 88200 frames, which become 96000 at 48000 / 44100. The 1500
    // margin covers the tail below 512 still held in the buffer, about 557 output samples, plus
    // the resampler's delay.
    EXPECT_GT(produced, expected - 1500);
    EXPECT_LE(produced, expected);
    EXPECT_EQ(capture.chunks_sent(), expected_id);
}

TEST(AudioCapture, StereoAtThePipelineRateIsMixedWithoutResampling) {
    Rig rig;
    AudioCapture capture(device("Speakers"), rig.state, 48000, 2, DeviceType::System);
    EXPECT_FALSE(capture.needs_resampling());
    std::vector<float> stereo;
    // Each frame averages 0.2 and 0.6 to 0.4. System audio at 48000 Hz is neither resampled nor
    // filtered, so every sample stays 0.4.
    for (int i = 0; i < 480; ++i) {
        stereo.push_back(0.2f);
        stereo.push_back(0.6f);
    }
    capture.process_audio_data(stereo);
    auto chunks = rig.drain();
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].data.size(), 480u);
    EXPECT_EQ(chunks[0].sample_rate, 48000u);
    for (float x : chunks[0].data) ASSERT_FLOAT_EQ(x, 0.4f) << "system audio is sent raw";
}

TEST(AudioCapture, MicrophoneAudioIsHighPassed) {
    Rig rig;
    AudioCapture capture(device("Mic"), rig.state, 48000, 1, DeviceType::Microphone);
    // Twenty buffers of 4800 frames at constant 0.5 make two seconds of pure offset at 48 kHz.
    for (int i = 0; i < 20; ++i) capture.process_audio_data(std::vector<float>(4800, 0.5f));
    auto chunks = rig.drain();
    ASSERT_EQ(chunks.size(), 20u);
    // A constant offset dies away behind the 80 Hz high-pass.
    EXPECT_LT(std::fabs(chunks.back().data.back()), 1e-3f);
}

TEST(AudioCapture, NothingHappensOutsideARunningRecordingAndPausedChunksAreNumbered) {
    Rig rig;
    AudioCapture capture(device("Mic"), rig.state, 48000, 1, DeviceType::Microphone);
    // A paused recording still passes the is_recording check, so the chunk gets id 0 and is then
    // dropped by send_audio_chunk.
    ASSERT_TRUE(rig.state->pause_recording());
    capture.process_audio_data(std::vector<float>(480, 0.1f));
    EXPECT_TRUE(rig.drain().empty());
    EXPECT_EQ(capture.chunks_sent(), 1u) << "numbered, then dropped by the paused state";
    ASSERT_TRUE(rig.state->resume_recording());
    capture.process_audio_data(std::vector<float>(480, 0.1f));
    auto chunks = rig.drain();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunk_id, 1u);

    rig.state->stop_recording();
    capture.process_audio_data(std::vector<float>(480, 0.1f));
    EXPECT_EQ(capture.chunks_sent(), 2u) << "a buffer after the stop is ignored entirely";
}

TEST(AudioCapture, ClosedPipelineIsReportedAsAProcessingFailure) {
    auto state = RecordingState::create();
    std::vector<AudioError> reported;
    state->set_error_callback([&](AudioError e, bool) { reported.push_back(e); });
    state->start_recording();
    AudioCapture capture(device("Mic"), state, 48000, 1, DeviceType::Microphone);
    capture.process_audio_data(std::vector<float>(480, 0.1f));
    // With no sender set, the send fails only with the not-ready text, which is logged and not
    // reported.
    EXPECT_TRUE(reported.empty()) << "no sender yet: dropped quietly";
    {
        // The receiver is dropped at the end of this scope while the state keeps the sender, so
        // the next send fails with another error and is reported.
        auto [sender, receiver] = runtime::channel<AudioChunk>();
        state->set_audio_sender(sender);
    }
    capture.process_audio_data(std::vector<float>(480, 0.1f));
    EXPECT_EQ(reported, std::vector<AudioError>{AudioError::ProcessingFailed});
}

TEST(AudioCapture, StreamErrorTextsAreClassified) {
    struct Case {
        const char* text;
        AudioError expected;
    };
    // The upper-case first case checks that matching ignores case, and the permission-and-channel
    // case checks that the permission rule wins.
    const Case cases[] = {
        {"The DEVICE REMOVED while streaming", AudioError::DeviceDisconnected},
        {"Device is no longer available", AudioError::DeviceDisconnected},
        {"No such device", AudioError::DeviceDisconnected},
        {"Stream failed: connection terminated", AudioError::StreamFailed},
        {"something odd", AudioError::StreamFailed},
        {"access denied", AudioError::PermissionDenied},
        {"permission lost and channel closed", AudioError::PermissionDenied},
        {"channel closed", AudioError::ChannelClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_stream_error(c.text), c.expected);
        // A fresh state for each case leaves exactly one reported error to compare.
        auto state = RecordingState::create();
        std::vector<AudioError> reported;
        state->set_error_callback([&](AudioError e, bool) { reported.push_back(e); });
        state->start_recording();
        AudioCapture capture(device("Mic"), state, 48000, 1, DeviceType::Microphone);
        capture.handle_stream_error(c.text);
        EXPECT_EQ(reported, std::vector<AudioError>{c.expected});
    }
}

}  // namespace
}  // namespace audio
