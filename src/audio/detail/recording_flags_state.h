#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

// The recording flags as the RecordingSlot holds them; read and written only through
// recording_flags:: (audio/recording_flags.h).
namespace audio::detail {

struct RecordingFlagsState {
    std::atomic<bool> is_recording{false};         // IS_RECORDING
    std::atomic<bool> is_paused{false};            // IS_PAUSED
    std::atomic<bool> capture_active{false};       // IS_AUDIO_CAPTURE_ACTIVE
    std::atomic<int> starts_in_progress{0};        // claim guards alive
    std::atomic<bool> listener_registered{false};  // TRANSCRIPT_LISTENER_REGISTERED

    std::shared_mutex meeting_mutex;
    std::optional<std::string> meeting_id;  // CURRENT_MEETING_ID; guarded by meeting_mutex

    std::mutex stopping_mutex;
    std::vector<std::string> stopping;  // STOPPING_MEETING_IDS; guarded by stopping_mutex

    // Serialises the self-heal test with the claim, so a start that has just claimed is
    // always seen as in progress by the next one.
    std::mutex claim_mutex;
};

// The process's flags: those of RecordingSlot::instance().
RecordingFlagsState& recording_flags_state();

}  // namespace audio::detail
