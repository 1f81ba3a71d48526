#include "audio/recording_state.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

using namespace std::chrono_literals;

// A steady clock the test moves by hand.
struct FakeClock {
    RecordingState::Clock::time_point current{std::chrono::hours(1)};
    RecordingState::Now now() {
        return [this] { return current; };
    }
};

AudioChunk mic_chunk(std::vector<float> data) {
    return AudioChunk{std::move(data), 0.0, 0, 48000, DeviceType::Microphone};
}

TEST(RecordingState, ErrorKindsKeepTheirMessagesAndClasses) {
    struct Case {
        AudioError error;
        std::string_view message;
        bool recoverable;
    };
    const Case cases[] = {
        {AudioError::DeviceDisconnected, "Audio device was disconnected", true},
        {AudioError::StreamFailed, "Audio stream encountered an error", true},
        {AudioError::ProcessingFailed, "Audio processing failed", true},
        {AudioError::TranscriptionFailed, "Speech transcription failed", true},
        {AudioError::ChannelClosed, "Audio channel was closed unexpectedly", false},
        {AudioError::InitializationFailed, "Failed to initialize audio system", false},
        {AudioError::ConfigurationError, "Audio configuration error", false},
        {AudioError::PermissionDenied, "Microphone permission denied", false},
        {AudioError::BufferOverflow, "Audio buffer overflow", true},
        {AudioError::SampleRateUnsupported, "Audio sample rate not supported", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(audio_error_name(c.error));
        EXPECT_EQ(audio_error_message(c.error), c.message);
        EXPECT_EQ(is_recoverable(c.error), c.recoverable);
        auto state = RecordingState::create();
        state->start_recording();
        state->report_error(c.error);
        EXPECT_EQ(state->has_fatal_error(), !c.recoverable);
        EXPECT_EQ(state->is_recording(), c.recoverable);
    }
}

TEST(RecordingState, MicrophoneStampsMoveEvenWhilePaused) {
    FakeClock clock;
    auto state = RecordingState::create(clock.now());
    auto [sender, receiver] = runtime::channel<AudioChunk>();
    state->set_audio_sender(sender);
    state->start_recording();

    clock.current += 1s;
    ASSERT_TRUE(state->send_audio_chunk(mic_chunk({0, 0, 0})));
    EXPECT_EQ(state->last_mic_activity(), clock.current);
    EXPECT_FALSE(state->last_mic_signal());

    clock.current += 1s;
    ASSERT_TRUE(state->send_audio_chunk(mic_chunk({0, 0.00002f})));
    EXPECT_EQ(state->last_mic_signal(), clock.current);
    EXPECT_EQ(state->get_stats().chunks_sent, 2u);

    ASSERT_TRUE(state->pause_recording());
    clock.current += 1s;
    ASSERT_TRUE(state->send_audio_chunk(mic_chunk({0.5f})));
    EXPECT_EQ(state->last_mic_signal(), clock.current);
    EXPECT_EQ(state->get_stats().chunks_sent, 2u) << "a paused chunk is dropped, not counted";

    // System chunks stamp nothing.
    ASSERT_TRUE(state->resume_recording());
    clock.current += 1s;
    ASSERT_TRUE(state->send_audio_chunk({{0.5f}, 0, 0, 48000, DeviceType::System}));
    EXPECT_NE(state->last_mic_activity(), clock.current);
    EXPECT_EQ(state->get_stats().chunks_sent, 3u);
    EXPECT_EQ(state->get_stats().last_chunk_at, clock.current);
    int queued = 0;
    while (receiver.try_recv()) ++queued;
    EXPECT_EQ(queued, 3);
}

TEST(RecordingState, SendFailsWithoutSenderOrReceiver) {
    auto state = RecordingState::create();
    state->start_recording();
    EXPECT_EQ(state->send_audio_chunk(mic_chunk({0.1f})).error(),
              "Audio pipeline not ready - no sender available");
    {
        auto [sender, receiver] = runtime::channel<AudioChunk>();
        state->set_audio_sender(sender);
    }
    EXPECT_EQ(state->send_audio_chunk(mic_chunk({0.1f})).error(), "Failed to send audio chunk");

    auto [sender, receiver] = runtime::channel<AudioChunk>();
    state->set_audio_sender(std::move(sender));
    ASSERT_TRUE(state->send_audio_chunk(mic_chunk({0.1f})));
    state->stop_recording();
    EXPECT_EQ(state->send_audio_chunk(mic_chunk({0.1f})).error(),
              "Audio pipeline not ready - no sender available");
}

TEST(RecordingState, StopClosesThePipelineInputWhenItHeldTheLastSender) {
    auto state = RecordingState::create();
    auto [sender, receiver] = runtime::channel<AudioChunk>();
    state->set_audio_sender(std::move(sender));
    state->start_recording();
    ASSERT_TRUE(state->send_audio_chunk(mic_chunk({0.1f})));
    state->stop_recording();
    auto drained = runtime::block_on([](runtime::Receiver<AudioChunk>& r) -> runtime::Task<int> {
        int n = 0;
        while (co_await r.recv()) ++n;
        co_return n;
    }(receiver));
    EXPECT_EQ(drained, 1);
}

TEST(RecordingState, PauseAndResumeRulesAndAccounting) {
    FakeClock clock;
    auto state = RecordingState::create(clock.now());
    EXPECT_EQ(state->pause_recording().error(), "Cannot pause when not recording");
    EXPECT_EQ(state->resume_recording().error(), "Cannot resume when not recording");
    EXPECT_FALSE(state->get_recording_duration());
    EXPECT_FALSE(state->get_active_recording_duration());

    state->start_recording();
    EXPECT_EQ(state->resume_recording().error(), "Recording is not paused");
    EXPECT_EQ(state->get_total_pause_duration(), 0.0);

    clock.current += 10s;
    ASSERT_TRUE(state->pause_recording());
    EXPECT_EQ(state->pause_recording().error(), "Recording is already paused");
    clock.current += 2s;
    ASSERT_TRUE(state->resume_recording());
    EXPECT_DOUBLE_EQ(state->get_total_pause_duration(), 2.0);
    EXPECT_FALSE(state->get_current_pause_duration());

    clock.current += 5s;
    ASSERT_TRUE(state->pause_recording());
    clock.current += 3s;
    EXPECT_DOUBLE_EQ(*state->get_current_pause_duration(), 3.0);
    EXPECT_DOUBLE_EQ(*state->get_recording_duration(), 20.0);
    EXPECT_DOUBLE_EQ(*state->get_active_recording_duration(), 20.0 - 2.0 - 3.0);

    // A stop while paused closes the pause into the total, so the last pause is never counted
    // as recorded time, and the recording's time ends at the stop (the save comes later).
    state->stop_recording();
    EXPECT_FALSE(state->is_paused());
    EXPECT_DOUBLE_EQ(state->get_total_pause_duration(), 5.0);
    clock.current += 30s;
    EXPECT_DOUBLE_EQ(*state->get_recording_duration(), 20.0);
    EXPECT_DOUBLE_EQ(*state->get_active_recording_duration(), 15.0);
    state->stop_recording();
    EXPECT_DOUBLE_EQ(*state->get_recording_duration(), 20.0) << "a second stop changes nothing";

    // The next start measures afresh.
    state->start_recording();
    clock.current += 4s;
    EXPECT_DOUBLE_EQ(*state->get_recording_duration(), 4.0);
}

TEST(RecordingState, RecoverableErrorsTurnFatalAtTenInTheWindow) {
    struct Case {
        const char* name;
        std::chrono::seconds last_after_first;  // when the tenth error comes
        bool fatal;
    };
    const Case cases[] = {
        {"tenth within 120 s", 100s, true},
        {"tenth exactly 120 s after the first", 120s, true},
        {"tenth 121 s after the first", 121s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        auto state = RecordingState::create(clock.now());
        std::vector<std::pair<AudioError, bool>> calls;
        state->set_error_callback([&](AudioError e, bool fatal) { calls.emplace_back(e, fatal); });
        state->start_recording();
        const auto first = clock.current;
        for (int i = 0; i < 9; ++i) {
            state->report_error(AudioError::StreamFailed);
            clock.current += 1s;
        }
        clock.current = first + c.last_after_first;
        state->report_error(AudioError::DeviceDisconnected);
        ASSERT_EQ(calls.size(), 10u);
        EXPECT_FALSE(calls[8].second);
        EXPECT_EQ(calls[9], std::make_pair(AudioError::DeviceDisconnected, c.fatal));
        EXPECT_EQ(state->has_fatal_error(), c.fatal);
        EXPECT_EQ(state->is_recording(), !c.fatal);
    }
}

TEST(RecordingState, SessionCapsEndTheRecordingAtOneHundred) {
    FakeClock clock;
    auto state = RecordingState::create(clock.now());
    int fatal_calls = 0;
    state->set_error_callback([&](AudioError, bool fatal) { fatal_calls += fatal; });
    state->start_recording();
    for (int i = 0; i < 99; ++i) {
        state->report_error(AudioError::BufferOverflow);
        clock.current += 20s;  // never ten in a window
    }
    EXPECT_FALSE(state->has_fatal_error());
    state->report_error(AudioError::BufferOverflow);
    EXPECT_TRUE(state->has_fatal_error());
    EXPECT_EQ(fatal_calls, 1);
}

TEST(RecordingState, ErrorsAfterAFatalOneChangeNothing) {
    auto state = RecordingState::create();
    int calls = 0;
    state->set_error_callback([&](AudioError, bool) { ++calls; });
    state->start_recording();
    state->report_error(AudioError::PermissionDenied);
    EXPECT_EQ(calls, 1);
    for (int i = 0; i < 5; ++i) state->report_error(AudioError::StreamFailed);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(state->has_fatal_error());

    state->cleanup();
    EXPECT_FALSE(state->has_fatal_error());
    EXPECT_FALSE(state->get_recording_duration());
    state->report_error(AudioError::StreamFailed);
    EXPECT_EQ(calls, 1) << "cleanup drops the callback";
}

TEST(RecordingState, ReconnectionKeepsTheDeviceUntilStopped) {
    auto state = RecordingState::create();
    auto device = std::make_shared<const devices::AudioDevice>(
        devices::AudioDevice{"USB Mic", devices::DeviceType::Input, "alsa_input.usb"});
    state->start_reconnecting(device, DeviceType::Microphone);
    EXPECT_TRUE(state->is_reconnecting());
    auto held = state->get_disconnected_device();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->first->name, "USB Mic");
    EXPECT_EQ(held->second, DeviceType::Microphone);
    state->stop_reconnecting();
    EXPECT_FALSE(state->is_reconnecting());
    EXPECT_FALSE(state->get_disconnected_device());
}

}  // namespace
}  // namespace audio
