#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "audio/meeting_detector.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// Meeting detection control: the stored switch, the running detector with the poll task that
// stamps recording activity, and the handler that turns the detector's reports into
// "meeting-detected" (held back while a recording runs and for 180 s after) and
// "meeting-audio-ended".
namespace audio {

inline constexpr std::string_view kMeetingDetectionSettingsKey = "meeting_detection_settings";
inline constexpr std::uint64_t kNeverRecorded = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kRecordingCooldownMs = 180'000;

struct MeetingDetectionSettings {
    bool enabled = false;
    bool os_notification = true;
    bool operator==(const MeetingDetectionSettings&) const = default;
};
// Missing members take their defaults; unknown ones are ignored; a member given twice fails
// with "duplicate field `{}`".
[[nodiscard]] Result<MeetingDetectionSettings> decode_meeting_detection_settings(
    const nlohmann::json& value);
nlohmann::ordered_json to_json(const MeetingDetectionSettings& settings);

// The managed state of meeting detection, made once at launch.
// Thread-safety: any thread; lock the detector before the poll task.
struct MeetingDetectionState {
    // steady_ms() when a recording was last seen running; kNeverRecorded at first.
    std::shared_ptr<std::atomic<std::uint64_t>> last_recording_active_ms =
        std::make_shared<std::atomic<std::uint64_t>>(kNeverRecorded);

    std::mutex detector_mutex;
    std::unique_ptr<MeetingMicDetector> detector;  // guarded by detector_mutex

    std::mutex poll_mutex;
    std::shared_ptr<std::atomic<bool>> poll_cancel;  // guarded by poll_mutex: the poll task's

    // The sound server detectors read; tests replace it before a start.
    MicServer server = MicServer::shared();
};

std::shared_ptr<MeetingDetectionState> init_meeting_detection_state();

// Starts the detector and the poll task; a detector already running is kept ("Meeting
// detection already running").
[[nodiscard]] Result<void> start_detection_internal(const ipc::AppHandle& app,
                                                    MeetingDetectionState& state);
// Stops both; succeeds when nothing runs.
[[nodiscard]] Result<void> stop_detection_internal(MeetingDetectionState& state);

// The detector's callback: "meeting-audio-ended" on a release; "meeting-detected" with the
// applications and the kind on a use, unless a recording runs or ran less than 180 s ago.
void handle_mic_usage(const ipc::AppHandle& app, const std::atomic<std::uint64_t>& last_recording,
                      const MicUsageEvent& event);

// Once a second until `cancel` is set: stamps `last_recording` while a recording runs.
runtime::Task<void> poll_recording_activity(
    std::shared_ptr<std::atomic<std::uint64_t>> last_recording,
    std::shared_ptr<std::atomic<bool>> cancel);

// At launch: starts detection when the stored settings switch it on; nothing stored or a read
// failure leaves it off.
runtime::Task<void> start_meeting_detection_if_enabled(ipc::AppHandle app);

// The five meeting-detection commands.
void register_meeting_detection_commands(ipc::CommandTable& table);

}  // namespace audio
