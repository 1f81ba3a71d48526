#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/devices/audio_device.h"
#include "result.h"
#include "runtime/channel.h"

// The unit of audio that travels from capture through the live pipeline to the transcription
// worker and the recording writer, and the shared state of one running recording.
namespace audio {

enum class DeviceType : std::uint8_t { Microphone = 0, System = 1 };

// "Microphone" or "System", as logs write it.
constexpr std::string_view device_type_name(DeviceType type) {
    return type == DeviceType::Microphone ? "Microphone" : "System";
}

// A chunk whose id is at or above this is a flush signal, not audio.
inline constexpr std::uint64_t kFlushChunkIdFloor = std::numeric_limits<std::uint64_t>::max() - 10;

// One block of mono 32-bit float samples. Fields in wire order; the chunk owns its samples.
struct AudioChunk {
    std::vector<float> data;
    double timestamp = 0.0;  // seconds
    std::uint64_t chunk_id = 0;
    std::uint32_t sample_rate = 0;  // Hz
    DeviceType device_type = DeviceType::Microphone;

    bool is_flush_signal() const { return chunk_id >= kFlushChunkIdFloor; }
};

// What can go wrong on the audio path of a recording, in wire order.
enum class AudioError : std::uint8_t {
    DeviceDisconnected,
    StreamFailed,
    ProcessingFailed,
    TranscriptionFailed,
    ChannelClosed,
    InitializationFailed,
    ConfigurationError,
    PermissionDenied,
    BufferOverflow,
    SampleRateUnsupported,
};

// The text the interface shows, e.g. "Audio device was disconnected".
std::string_view audio_error_message(AudioError error);
// The kind's name, e.g. "DeviceDisconnected" (log lines).
std::string_view audio_error_name(AudioError error);
// Recoverable kinds are counted; the others end the recording at once.
bool is_recoverable(AudioError error);

struct RecordingStats {
    std::uint64_t chunks_sent = 0;  // chunks handed to the pipeline's input channel
    std::optional<std::chrono::steady_clock::time_point> last_chunk_at;
};

// The shared state of one recording: timing with pause accounting, the devices in use, the
// pipeline's input sender, the microphone activity stamps, reconnection and error counting.
// Lifetime: one per recording, shared (std::shared_ptr) by capture, pipeline, commands and
// recovery. Thread-safety: any thread; each field has its own lock, flags are atomics.
class RecordingState {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using ErrorCallback = std::function<void(AudioError, bool fatal)>;

    // `now` replaces the steady clock (tests).
    static std::shared_ptr<RecordingState> create(Now now = {});

    // Sets the running flag, stamps the start and resets the error counters.
    void start_recording();
    // Clears the running and paused flags, adds a running pause to the paused time, ends the
    // recording's time (durations no longer grow) and drops the sender.
    void stop_recording();
    // Errors: "Cannot pause when not recording", "Recording is already paused".
    [[nodiscard]] Result<void> pause_recording();
    // Errors: "Cannot resume when not recording", "Recording is not paused".
    [[nodiscard]] Result<void> resume_recording();

    bool is_recording() const { return m_is_recording.load(); }
    bool is_paused() const { return m_is_paused.load(); }
    bool is_reconnecting() const { return m_is_reconnecting.load(); }

    // Seconds since the start, pauses included; empty before a start.
    std::optional<double> get_recording_duration() const;
    // Seconds since the start minus every pause; empty before a start. Not clamped.
    std::optional<double> get_active_recording_duration() const;
    double get_total_pause_duration() const;
    // Seconds of the pause in progress; empty when not paused.
    std::optional<double> get_current_pause_duration() const;

    void set_microphone_device(SharedDevice device);
    void set_system_device(SharedDevice device);
    SharedDevice get_microphone_device() const;
    SharedDevice get_system_device() const;
    void start_reconnecting(SharedDevice device, DeviceType type);
    void stop_reconnecting();
    std::optional<std::pair<SharedDevice, DeviceType>> get_disconnected_device() const;

    // Replaces the pipeline input sender (the previous one is dropped).
    void set_audio_sender(std::optional<runtime::Sender<AudioChunk>> sender);
    // Stamps microphone activity (and signal, for a sample above 1e-5 in magnitude), drops the
    // chunk while paused (success), else queues it; never waits.
    // Errors: "Audio pipeline not ready - no sender available", "Failed to send audio chunk".
    [[nodiscard]] Result<void> send_audio_chunk(AudioChunk chunk);
    void mark_mic_activity();
    void mark_mic_signal();
    std::optional<Clock::time_point> last_mic_activity() const;
    std::optional<Clock::time_point> last_mic_signal() const;
    RecordingStats get_stats() const;

    // Replaces the error callback. The callback runs under its lock: it must not call
    // set_error_callback or report_error on this state.
    void set_error_callback(ErrorCallback callback);
    // Counts the error; too many recoverable ones, or a fatal kind, stop the recording.
    void report_error(AudioError error);
    bool has_fatal_error() const;

    // Back to the initial values (the owner releases the state after it).
    void cleanup();

    static constexpr std::chrono::seconds kErrorWindow{120};
    static constexpr std::size_t kMaxErrorsInWindow = 10;
    static constexpr std::uint32_t kMaxRecoverableErrors = 100;
    static constexpr std::uint32_t kMaxTotalErrors = 100;

private:
    explicit RecordingState(Now now);
    Clock::time_point now() const { return m_now(); }

    const Now m_now;

    mutable std::mutex m_microphone_mutex;
    SharedDevice m_microphone_device;
    mutable std::mutex m_system_mutex;
    SharedDevice m_system_device;
    mutable std::mutex m_disconnected_mutex;
    std::optional<std::pair<SharedDevice, DeviceType>> m_disconnected_device;
    mutable std::mutex m_sender_mutex;
    std::optional<runtime::Sender<AudioChunk>> m_audio_sender;
    mutable std::mutex m_window_mutex;
    std::deque<Clock::time_point> m_recent_error_times;
    mutable std::mutex m_last_error_mutex;
    std::optional<AudioError> m_last_error;
    mutable std::mutex m_callback_mutex;
    ErrorCallback m_error_callback;
    mutable std::mutex m_stats_mutex;
    RecordingStats m_stats;
    mutable std::mutex m_activity_mutex;
    std::optional<Clock::time_point> m_last_mic_activity;
    mutable std::mutex m_signal_mutex;
    std::optional<Clock::time_point> m_last_mic_signal;
    mutable std::mutex m_start_mutex;
    std::optional<Clock::time_point> m_start_time;
    std::optional<Clock::time_point> m_stop_time;  // guarded by m_start_mutex
    mutable std::mutex m_pause_start_mutex;
    std::optional<Clock::time_point> m_pause_start;
    mutable std::mutex m_total_pause_mutex;
    Clock::duration m_total_pause_duration{};

    std::atomic<std::uint32_t> m_error_count{0};
    std::atomic<std::uint32_t> m_recoverable_error_count{0};
    std::atomic<bool> m_is_recording{false};
    std::atomic<bool> m_is_paused{false};
    std::atomic<bool> m_is_reconnecting{false};
    std::atomic<bool> m_fatal_error{false};
};

}  // namespace audio
