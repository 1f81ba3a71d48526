#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// The process-wide recording flags: whether a recording runs or is paused, who holds the
// capture devices, which meeting records and which meetings are being stopped. At most one
// recording at a time; a new one may start while the previous one still saves. The flags are
// part of the process's RecordingSlot (audio/recording_slot.h); this is their interface.
// Thread-safety: any thread (sequentially consistent atomics; the meeting id under a
// reader-writer lock; the stopping list under its own mutex; no two of these held at once).
namespace audio::recording_flags {

// IS_RECORDING.
bool is_recording();
// Written by the recording start and stop.
void set_recording(bool recording);
// IS_PAUSED.
bool is_paused();
void set_paused(bool paused);
// IS_AUDIO_CAPTURE_ACTIVE: the capture devices are claimed.
bool is_audio_capture_active();
// Cleared by the stop as soon as capture has ended.
void release_audio_capture();

// CURRENT_MEETING_ID.
std::optional<std::string> current_meeting_id();
void set_current_meeting_id(std::optional<std::string> meeting_id);
// Clears IS_RECORDING, IS_PAUSED and the id when the id equals `meeting_id`; else changes
// nothing. Returns whether it cleared, and the id it found.
std::pair<bool, std::optional<std::string>> clear_if_owned(std::string_view meeting_id);

// The running recording's meeting id. Errors: "Recording state corrupted: no meeting_id
// despite active recording" (logged as an invariant violation).
[[nodiscard]] Result<std::string> require_meeting_id_for_active_recording();

// Clears IS_RECORDING, IS_AUDIO_CAPTURE_ACTIVE and IS_PAUSED, then the meeting id.
void cleanup_corrupted_state();

// True while a stop of `meeting_id` runs (exact comparison).
bool is_meeting_stopping(std::string_view meeting_id);

// Marks a meeting as being stopped for its lifetime; dropping it removes every entry of the id.
class StopClaim {
public:
    explicit StopClaim(std::string meeting_id);
    ~StopClaim();
    StopClaim(const StopClaim&) = delete;
    StopClaim& operator=(const StopClaim&) = delete;

private:
    std::string m_meeting_id;
};

struct ClaimAttempt;
ClaimAttempt claim_audio_capture();

// The capture claim of one start. While it lives a start is in progress, so no other start
// heals its claim away. Dropped uncommitted it releases the claim and the local-recording
// flag; committed, the claim stays until the stop.
class CaptureClaimGuard {
public:
    CaptureClaimGuard(CaptureClaimGuard&& other) noexcept;
    CaptureClaimGuard& operator=(CaptureClaimGuard&&) = delete;
    ~CaptureClaimGuard();

    void commit();

private:
    friend ClaimAttempt claim_audio_capture();
    CaptureClaimGuard() = default;
    bool m_active = true;
    bool m_committed = false;
};

struct ClaimAttempt {
    std::optional<CaptureClaimGuard> guard;  // empty: the claim is held ("Recording already in
                                             // progress")
    bool healed = false;                     // a stuck claim was cleared first
};

// claim_audio_capture(): the start's self-heal and claim as one step: a claim with no
// recording and no start in progress is stuck and cleared (cleanup_corrupted_state), then
// IS_AUDIO_CAPTURE_ACTIVE is taken by compare-and-swap.
// A start holds a claim guard now.
bool start_in_progress();

// TRANSCRIPT_LISTENER_REGISTERED: true for the one caller that sets it.
bool register_transcript_listener_once();

}  // namespace audio::recording_flags
