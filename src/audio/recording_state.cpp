#include "audio/recording_state.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "logging/log.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "recording_state";

struct ErrorRow {
    std::string_view name;
    std::string_view message;
    bool recoverable;
};

constexpr std::array<ErrorRow, 10> kErrors{{
    {"DeviceDisconnected", "Audio device was disconnected", true},
    {"StreamFailed", "Audio stream encountered an error", true},
    {"ProcessingFailed", "Audio processing failed", true},
    {"TranscriptionFailed", "Speech transcription failed", true},
    {"ChannelClosed", "Audio channel was closed unexpectedly", false},
    {"InitializationFailed", "Failed to initialize audio system", false},
    {"ConfigurationError", "Audio configuration error", false},
    {"PermissionDenied", "Microphone permission denied", false},
    {"BufferOverflow", "Audio buffer overflow", true},
    {"SampleRateUnsupported", "Audio sample rate not supported", false},
}};

const ErrorRow& row(AudioError error) {
    return kErrors[static_cast<std::size_t>(error)];
}

double seconds(RecordingState::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

std::string_view audio_error_message(AudioError error) {
    return row(error).message;
}
std::string_view audio_error_name(AudioError error) {
    return row(error).name;
}
bool is_recoverable(AudioError error) {
    return row(error).recoverable;
}

RecordingState::RecordingState(Now now) : m_now(now ? std::move(now) : Now(Clock::now)) {}

std::shared_ptr<RecordingState> RecordingState::create(Now now) {
    return std::shared_ptr<RecordingState>(new RecordingState(std::move(now)));
}

void RecordingState::start_recording() {
    m_is_recording.store(true);
    const auto started = now();
    {
        std::lock_guard lock(m_start_mutex);
        m_start_time = started;
        m_stop_time.reset();
    }
    m_error_count.store(0);
    m_recoverable_error_count.store(0);
    {
        std::lock_guard lock(m_window_mutex);
        m_recent_error_times.clear();
    }
    m_fatal_error.store(false);
    {
        std::lock_guard lock(m_last_error_mutex);
        m_last_error.reset();
    }
    // The watchdog's silence clock starts with the recording.
    mark_mic_activity();
}

void RecordingState::stop_recording() {
    const auto stopped = now();
    const bool was_recording = m_is_recording.exchange(false);
    {
        // The recording's time ends here, and a running pause counts as paused time.
        // Lock order as in the duration queries: start, total pause, pause start.
        std::lock_guard start(m_start_mutex);
        if (was_recording && m_start_time && !m_stop_time) m_stop_time = stopped;
        std::lock_guard total(m_total_pause_mutex);
        std::lock_guard lock(m_pause_start_mutex);
        if (auto started = std::exchange(m_pause_start, std::nullopt);
            started && m_is_paused.load())
            m_total_pause_duration += stopped - *started;
        m_is_paused.store(false);
    }
    std::optional<runtime::Sender<AudioChunk>> dropped;
    {
        std::lock_guard lock(m_sender_mutex);
        dropped = std::exchange(m_audio_sender, std::nullopt);
    }
}

Result<void> RecordingState::pause_recording() {
    if (!m_is_recording.load()) return error("Cannot pause when not recording");
    if (m_is_paused.load()) return error("Recording is already paused");
    m_is_paused.store(true);
    {
        std::lock_guard lock(m_pause_start_mutex);
        m_pause_start = now();
    }
    logging::info(kModule, "Recording paused");
    return {};
}

Result<void> RecordingState::resume_recording() {
    if (!m_is_recording.load()) return error("Cannot resume when not recording");
    if (!m_is_paused.load()) return error("Recording is not paused");
    double paused_for = 0;
    {
        std::lock_guard total(m_total_pause_mutex);
        std::lock_guard lock(m_pause_start_mutex);
        if (auto started = std::exchange(m_pause_start, std::nullopt)) {
            const auto elapsed = now() - *started;
            m_total_pause_duration += elapsed;
            paused_for = seconds(elapsed);
        }
    }
    logging::info(kModule, "Recording resumed after pause of {:.2}s", paused_for);
    m_is_paused.store(false);
    return {};
}

std::optional<double> RecordingState::get_recording_duration() const {
    std::lock_guard lock(m_start_mutex);
    if (!m_start_time) return std::nullopt;
    return seconds(m_stop_time.value_or(now()) - *m_start_time);
}

std::optional<double> RecordingState::get_active_recording_duration() const {
    std::lock_guard start(m_start_mutex);
    if (!m_start_time) return std::nullopt;
    const auto current = m_stop_time.value_or(now());
    auto active = current - *m_start_time;
    std::lock_guard total(m_total_pause_mutex);
    active -= m_total_pause_duration;
    std::lock_guard pause(m_pause_start_mutex);
    if (m_is_paused.load() && m_pause_start) active -= current - *m_pause_start;
    return seconds(active);
}

double RecordingState::get_total_pause_duration() const {
    std::lock_guard lock(m_total_pause_mutex);
    return seconds(m_total_pause_duration);
}

std::optional<double> RecordingState::get_current_pause_duration() const {
    if (!m_is_paused.load()) return std::nullopt;
    std::lock_guard lock(m_pause_start_mutex);
    if (!m_pause_start) return std::nullopt;
    return seconds(now() - *m_pause_start);
}

void RecordingState::set_microphone_device(SharedDevice device) {
    std::lock_guard lock(m_microphone_mutex);
    m_microphone_device = std::move(device);
}

void RecordingState::set_system_device(SharedDevice device) {
    std::lock_guard lock(m_system_mutex);
    m_system_device = std::move(device);
}

SharedDevice RecordingState::get_microphone_device() const {
    std::lock_guard lock(m_microphone_mutex);
    return m_microphone_device;
}

SharedDevice RecordingState::get_system_device() const {
    std::lock_guard lock(m_system_mutex);
    return m_system_device;
}

void RecordingState::start_reconnecting(SharedDevice device, DeviceType type) {
    m_is_reconnecting.store(true);
    {
        std::lock_guard lock(m_disconnected_mutex);
        m_disconnected_device.emplace(std::move(device), type);
    }
    logging::info(kModule, "Started reconnection attempt for device");
}

void RecordingState::stop_reconnecting() {
    m_is_reconnecting.store(false);
    {
        std::lock_guard lock(m_disconnected_mutex);
        m_disconnected_device.reset();
    }
    logging::info(kModule, "Stopped reconnection attempt");
}

std::optional<std::pair<SharedDevice, DeviceType>> RecordingState::get_disconnected_device() const {
    std::lock_guard lock(m_disconnected_mutex);
    return m_disconnected_device;
}

void RecordingState::set_audio_sender(std::optional<runtime::Sender<AudioChunk>> sender) {
    std::lock_guard lock(m_sender_mutex);
    m_audio_sender = std::move(sender);
}

Result<void> RecordingState::send_audio_chunk(AudioChunk chunk) {
    if (chunk.device_type == DeviceType::Microphone) {
        mark_mic_activity();
        const bool signal = std::any_of(chunk.data.begin(), chunk.data.end(),
                                        [](float x) { return std::fabs(x) > 1e-5f; });
        if (signal) mark_mic_signal();
    }
    if (m_is_paused.load()) return {};
    std::lock_guard lock(m_sender_mutex);
    if (!m_audio_sender) return error("Audio pipeline not ready - no sender available");
    if (!m_audio_sender->send(std::move(chunk))) return error("Failed to send audio chunk");
    std::lock_guard stats(m_stats_mutex);
    ++m_stats.chunks_sent;
    m_stats.last_chunk_at = now();
    return {};
}

void RecordingState::mark_mic_activity() {
    const auto stamp = now();
    std::lock_guard lock(m_activity_mutex);
    m_last_mic_activity = stamp;
}

void RecordingState::mark_mic_signal() {
    const auto stamp = now();
    std::lock_guard lock(m_signal_mutex);
    m_last_mic_signal = stamp;
}

std::optional<RecordingState::Clock::time_point> RecordingState::last_mic_activity() const {
    std::lock_guard lock(m_activity_mutex);
    return m_last_mic_activity;
}

std::optional<RecordingState::Clock::time_point> RecordingState::last_mic_signal() const {
    std::lock_guard lock(m_signal_mutex);
    return m_last_mic_signal;
}

RecordingStats RecordingState::get_stats() const {
    std::lock_guard lock(m_stats_mutex);
    return m_stats;
}

void RecordingState::set_error_callback(ErrorCallback callback) {
    std::lock_guard lock(m_callback_mutex);
    m_error_callback = std::move(callback);
}

void RecordingState::report_error(AudioError error) {
    if (m_fatal_error.load()) {
        logging::debug(kModule, "Audio error after fatal session failure (teardown in flight): {}",
                       audio_error_name(error));
        return;
    }
    const std::uint32_t total = m_error_count.fetch_add(1) + 1;
    bool fatal = false;
    if (is_recoverable(error)) {
        const std::uint32_t recoverable = m_recoverable_error_count.fetch_add(1) + 1;
        std::size_t recent = 0;
        {
            std::lock_guard lock(m_window_mutex);
            const auto stamp = now();
            m_recent_error_times.push_back(stamp);
            // An entry exactly 120 s old stays in the window.
            while (stamp - m_recent_error_times.front() > kErrorWindow)
                m_recent_error_times.pop_front();
            recent = m_recent_error_times.size();
        }
        logging::warn(kModule, "Recoverable audio error ({} in last {}s, {} this session): {}",
                      recent, kErrorWindow.count(), recoverable, audio_error_name(error));
        if (recent >= kMaxErrorsInWindow) {
            logging::error(kModule,
                           "Too many recoverable errors in the last {}s ({} >= {}), stopping "
                           "recording",
                           kErrorWindow.count(), recent, kMaxErrorsInWindow);
            fatal = true;
        } else if (recoverable >= kMaxRecoverableErrors) {
            logging::error(kModule,
                           "Recoverable error session cap reached ({} >= {}), stopping recording",
                           recoverable, kMaxRecoverableErrors);
            fatal = true;
        } else if (total >= kMaxTotalErrors) {
            logging::error(kModule, "Too many total audio errors ({}), stopping recording", total);
            fatal = true;
        }
    } else {
        logging::error(kModule, "Non-recoverable audio error: {}", audio_error_name(error));
        fatal = true;
    }
    if (fatal) {
        m_fatal_error.store(true);
        stop_recording();
    }
    {
        std::lock_guard lock(m_last_error_mutex);
        m_last_error = error;
    }
    std::lock_guard lock(m_callback_mutex);
    if (m_error_callback) m_error_callback(error, fatal);
}

bool RecordingState::has_fatal_error() const {
    if (m_fatal_error.load()) return true;
    std::lock_guard lock(m_last_error_mutex);
    return m_last_error && !is_recoverable(*m_last_error) && m_error_count.load() != 0;
}

void RecordingState::cleanup() {
    stop_recording();
    stop_reconnecting();
    set_microphone_device(nullptr);
    set_system_device(nullptr);
    set_audio_sender(std::nullopt);
    {
        std::lock_guard lock(m_last_error_mutex);
        m_last_error.reset();
    }
    set_error_callback({});
    {
        std::lock_guard lock(m_stats_mutex);
        m_stats = {};
    }
    {
        std::lock_guard lock(m_activity_mutex);
        m_last_mic_activity.reset();
    }
    {
        std::lock_guard lock(m_signal_mutex);
        m_last_mic_signal.reset();
    }
    {
        std::lock_guard lock(m_start_mutex);
        m_start_time.reset();
        m_stop_time.reset();
    }
    {
        std::lock_guard lock(m_pause_start_mutex);
        m_pause_start.reset();
    }
    {
        std::lock_guard lock(m_total_pause_mutex);
        m_total_pause_duration = {};
    }
    m_error_count.store(0);
    m_recoverable_error_count.store(0);
    {
        std::lock_guard lock(m_window_mutex);
        m_recent_error_times.clear();
    }
    m_fatal_error.store(false);
}

}  // namespace audio
