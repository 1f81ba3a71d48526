#include "audio/stream.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pulse/shared_context.h"
#include "platform/pulse/test_daemon.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace platform::pulse::testing_support;
using capture::AudioCaptureBackend;

SharedDevice device(const char* name, devices::DeviceType type) {
    return std::make_shared<const devices::AudioDevice>(devices::AudioDevice{name, type, "", ""});
}

// A recording state whose pipeline input the test reads.
struct Recording {
    std::shared_ptr<RecordingState> state = RecordingState::create();
    std::optional<runtime::Receiver<AudioChunk>> receiver;
    std::vector<AudioError> errors;
    std::mutex mutex;

    Recording() {
        auto [sender, r] = runtime::channel<AudioChunk>();
        receiver.emplace(std::move(r));
        state->set_audio_sender(std::move(sender));
        state->set_error_callback([this](AudioError e, bool) {
            std::lock_guard lock(mutex);
            errors.push_back(e);
        });
        state->start_recording();
    }
    std::vector<float> samples(DeviceType type, std::uint32_t* rate = nullptr) {
        std::vector<float> out;
        while (auto chunk = receiver->try_recv()) {
            if (chunk->device_type != type) continue;
            if (rate) *rate = chunk->sample_rate;
            out.insert(out.end(), chunk->data.begin(), chunk->data.end());
        }
        return out;
    }
};

// Recording streams of this process still open on the server, once the server's removal
// events (which follow a close) had up to 2 s to arrive.
std::size_t our_recording_streams() {
    std::size_t n = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto snapshot = platform::pulse::SharedContext::instance().snapshot();
        n = 0;
        for (const auto& output : snapshot->source_outputs)
            if (output.process_id == std::to_string(::getpid())) ++n;
        if (n == 0) break;
        std::this_thread::sleep_for(100ms);
    }
    return n;
}

TEST(AudioStreamDaemon, ToneKeepsFrequencyLevelAndDurationAt48kHz) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto tone = make_tone(dir.path(), 1000, 1.0, 0.5);
    struct Case {
        const char* name;
        devices::DeviceType type;
        AudioCaptureBackend backend;
        const char* sink;  // where the tone plays
    };
    const Case cases[] = {
        {"Speakers", devices::DeviceType::Output, AudioCaptureBackend::CoreAudio, "speakers"},
        {"Speakers", devices::DeviceType::Output, AudioCaptureBackend::ScreenCaptureKit,
         "speakers"},
        {"Virtual_Microphone", devices::DeviceType::Input, AudioCaptureBackend::ScreenCaptureKit,
         "mic_feed"},
        {"S32_Microphone", devices::DeviceType::Input, AudioCaptureBackend::ScreenCaptureKit,
         "mic_feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << capture::backend_log_name(c.backend));
        Recording recording;
        // Captured as the system channel, which is passed on raw (no clean-up).
        auto stream = AudioStream::create_with_backend(device(c.name, c.type), recording.state,
                                                       DeviceType::System, c.backend);
        ASSERT_TRUE(stream) << stream.error();
        ASSERT_TRUE(play(tone, c.sink));
        std::this_thread::sleep_for(300ms);
        (*stream)->stop();
        std::uint32_t rate = 0;
        const auto samples = recording.samples(DeviceType::System, &rate);
        EXPECT_EQ(rate, 48000u);
        const auto loud = loud_middle(samples, 48000, 0.5, 0.1f);
        EXPECT_NEAR(frequency(loud, 48000), 1000, 10);
        EXPECT_NEAR(decibels(rms(loud) / (0.5 / std::sqrt(2.0))), 0.0, 0.5);
        // The tone's length in samples at 48 kHz, from its first to its last loud sample; the
        // player's start may lose a few fragments on a loaded machine (38 ms was seen); a wrong
        // rate changes it by far more.
        std::size_t first = 0, last = samples.size();
        while (first < last && std::fabs(samples[first]) < 0.1f) ++first;
        while (last > first && std::fabs(samples[last - 1]) < 0.1f) --last;
        EXPECT_NEAR(static_cast<double>(last - first), 48000.0, 3000.0);
    }
}

TEST(AudioStreamDaemon, UnloadingTheMicrophoneIsReportedAsADisconnect) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const std::string module = (dir.path() / "module").string();
    ASSERT_TRUE(
        run("pactl load-module module-remap-source source_name=usb_mic "
            "master=mic_feed.monitor source_properties=device.description=USB_Mic > '" +
            module + "'"));
    ASSERT_TRUE(wait_for_source("USB_Mic"));
    Recording recording;
    auto stream = AudioStream::create(device("USB_Mic", devices::DeviceType::Input),
                                      recording.state, DeviceType::Microphone);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(run("pactl unload-module \"$(cat '" + module + "')\""));
    for (int i = 0; i < 50; ++i) {
        {
            std::lock_guard lock(recording.mutex);
            if (!recording.errors.empty()) break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::lock_guard lock(recording.mutex);
    EXPECT_EQ(recording.errors, std::vector<AudioError>{AudioError::DeviceDisconnected});
}

TEST(AudioStreamDaemon, ManagerStartsStopsAndNeverKeepsALateSystemStream) {
    REQUIRE_TEST_DAEMON();
    {
        Recording recording;
        AudioStreamManager manager(recording.state);
        EXPECT_EQ(manager.start_streams(nullptr, nullptr).error(),
                  "No audio streams could be created");
        auto missing =
            manager.start_streams(device("No Such Mic", devices::DeviceType::Input), nullptr);
        EXPECT_EQ(missing.error(), "Device not found: No Such Mic");
    }
    {
        // The attach runs on after the stop: its stream must end, not be stored.
        Recording recording;
        AudioStreamManager manager(recording.state);
        ASSERT_TRUE(
            manager.start_streams(nullptr, device("Speakers", devices::DeviceType::Output)));
        manager.stop_streams();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(manager.active_stream_count(), 0u);
        EXPECT_EQ(our_recording_streams(), 0u);
    }
    {
        Recording recording;
        AudioStreamManager manager(recording.state);
        ASSERT_TRUE(manager.start_streams(device("Virtual_Microphone", devices::DeviceType::Input),
                                          device("Speakers", devices::DeviceType::Output)));
        for (int i = 0; i < 50 && manager.active_stream_count() < 2; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(manager.active_stream_count(), 2u);
        EXPECT_EQ(recording.state->get_system_device()->name, "Speakers");
        auto restarted = runtime::block_on(
            manager.restart_system_stream(device("Headphones", devices::DeviceType::Output)));
        EXPECT_TRUE(restarted) << restarted.error();
        EXPECT_EQ(recording.state->get_system_device()->name, "Headphones");
        EXPECT_EQ(manager.active_stream_count(), 2u);
        manager.stop_streams();
        manager.stop_streams();
        EXPECT_EQ(manager.active_stream_count(), 0u);
        EXPECT_EQ(our_recording_streams(), 0u);
    }
}

TEST(AudioStreamDaemon, UnknownSystemNameFallsBackToTheDefaultSink) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const auto tone = make_tone(dir.path(), 500, 0.5, 0.5);
    Recording recording;
    auto stream = AudioStream::create_with_backend(
        device("Gone Headset", devices::DeviceType::Output), recording.state, DeviceType::System,
        AudioCaptureBackend::CoreAudio);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(play(tone, "speakers"));
    (*stream)->stop();
    EXPECT_GT(rms(recording.samples(DeviceType::System)), 0.05);
}

}  // namespace
}  // namespace audio
