#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "audio/capture/backend_config.h"
#include "audio/recording_state.h"
#include "result.h"
#include "runtime/task.h"

namespace platform::pulse {
class RecordStream;
}

// The capture streams of a recording: one open stream per device, feeding its AudioCapture.
namespace audio {

class AudioCapture;

// One open capture stream on one device. Lifetime: open until stop() or destruction.
// Thread-safety: one owner.
class AudioStream {
public:
    // Opens a stream for the backend in force now (see create_with_backend).
    [[nodiscard]] static Result<std::unique_ptr<AudioStream>> create(
        SharedDevice device, std::shared_ptr<RecordingState> state, DeviceType type);
    // System audio with `CoreAudio`: a mono float32 stream at the sink's rate on the named
    // sink's monitor (an unknown name: the default sink), handed on in 1,024-sample blocks.
    // Otherwise the device-input path: the device's source (an output's monitor) in its own
    // format and channels.
    // Errors: "Device not found: {}", "Failed to create system audio capture: Failed to get
    // default output device: {}", "Failed to create system audio stream: Failed to start
    // device: {}", or the server's text for the device-input path.
    [[nodiscard]] static Result<std::unique_ptr<AudioStream>> create_with_backend(
        SharedDevice device, std::shared_ptr<RecordingState> state, DeviceType type,
        capture::AudioCaptureBackend backend);
    ~AudioStream();

    // Stops the stream (its callbacks end before it returns); a second call does nothing.
    void stop();
    const SharedDevice& device() const { return m_device; }

private:
    AudioStream(SharedDevice device, std::unique_ptr<platform::pulse::RecordStream> stream);

    SharedDevice m_device;
    std::unique_ptr<platform::pulse::RecordStream> m_stream;
};

// The streams of one recording: the microphone at once, system audio attached on a task of its
// own so that it never delays or fails the start.
// Lifetime: one per recording; dropping it stops every stream. Thread-safety: one owner; the
// attach task shares only the system slot.
class AudioStreamManager {
public:
    explicit AudioStreamManager(std::shared_ptr<RecordingState> state);
    ~AudioStreamManager();
    AudioStreamManager(const AudioStreamManager&) = delete;
    AudioStreamManager& operator=(const AudioStreamManager&) = delete;

    // Errors: the microphone stream's, or "No audio streams could be created" with neither.
    [[nodiscard]] Result<void> start_streams(SharedDevice microphone, SharedDevice system);
    // Stops the system stream, waits 100 ms and opens one on `device`. Errors: the stream's;
    // "Audio streams were stopped" when stop_streams ran meanwhile.
    runtime::Task<Result<void>> restart_system_stream(SharedDevice device);
    // Stops the microphone stream, waits 100 ms and opens one on `device`, which the state then
    // records. Errors: the stream's (the recording then has no microphone stream).
    runtime::Task<Result<void>> restart_microphone_stream(SharedDevice device);
    // Stops both streams. An attach still running when this is called stops its stream
    // instead of storing it.
    void stop_streams();
    std::size_t active_stream_count() const;

    struct SystemSlot {
        std::mutex mutex;
        std::unique_ptr<AudioStream> stream;
        bool stopped = false;
        // Stores `stream` unless stopped; else stops it. True when stored.
        bool store(std::unique_ptr<AudioStream> stream);
    };

private:
    std::shared_ptr<RecordingState> m_state;
    std::unique_ptr<AudioStream> m_microphone;
    std::shared_ptr<SystemSlot> m_system = std::make_shared<SystemSlot>();
};

}  // namespace audio
