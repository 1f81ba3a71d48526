#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audio/device_recovery.h"
#include "audio/recording_manager.h"
#include "audio/transcription/worker.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// Recording control: the start, stop, pause and resume of the one recording of the process,
// the native transcript history listener, and the repairs of the recording flags.
// Thread-safety: every body may run concurrently with the others; the running recording's
// manager is reached only through the RecordingSlot, under an async lock, so no runtime
// thread waits for another.
namespace audio::recording_commands {

struct StartRecordingResult {
    std::string meeting_id;
    std::string meeting_title;
};

// The figures of an ended meeting, for the meeting-end analytics.
struct MeetingEndedReport {
    std::string meeting_id;
    std::optional<double> total_duration_seconds;
    double active_duration_seconds = 0.0;
    double pause_duration_seconds = 0.0;
    std::string microphone_device_type = "Unknown";  // "Bluetooth", "Wired" or "Unknown"
    std::string system_audio_device_type = "Unknown";
    std::uint64_t chunks_processed = 0;
    std::size_t transcript_segments_count = 0;
    bool had_fatal_error = false;
};
using MeetingEndedHook =
    std::function<runtime::Task<Result<void>>(ipc::AppHandle, MeetingEndedReport)>;

struct RecordingControlOptions {
    RecordingManagerOptions manager;
    transcription::TranscriptionTaskOptions transcription;
    // The engine check before a local-route start; empty: validate_transcription_model_ready.
    std::function<runtime::Task<Result<void>>(ipc::AppHandle)> validate;
    // Called once per stop with the meeting's figures (detached); empty: nothing is tracked.
    MeetingEndedHook meeting_ended;
    // The device recovery watchdog's clock.
    RecoveryTiming recovery;
};

// Replaces the options for the starts and stops that follow.
void configure(RecordingControlOptions options);
// Sets only the meeting-end hook.
void set_meeting_ended_hook(MeetingEndedHook hook);

// The start body. Errors: "Recording already in progress", the engine check's text (after
// "transcription-error"), "Failed to access app state", "Failed to create meeting in
// database: {}", "Invalid microphone device '{}': {}", "Invalid system device '{}': {}",
// "Failed to start recording: {}".
runtime::Task<Result<StartRecordingResult>> start_recording_with_devices_and_meeting(
    ipc::AppHandle app, std::optional<std::string> mic_device_name,
    std::optional<std::string> system_device_name, std::optional<std::string> meeting_name,
    std::optional<bool> is_private, std::optional<std::string> folder_id);

// The stop body: with no recording, or a stop of the same meeting running, succeeds at once.
// Otherwise returns once the meeting's files are saved (or their saving failed) and the flags
// settled. Errors: "Recording state corrupted: no meeting_id despite active recording".
runtime::Task<Result<void>> stop_recording(ipc::AppHandle app);

// Errors: "No recording is currently active", "Recording is already paused", "No recording
// manager found", RecordingState's, the meeting-id check's.
runtime::Task<Result<void>> pause_recording(ipc::AppHandle app);
// Errors: "Recording is not paused", "No recording manager found", RecordingState's, the
// meeting-id check's.
runtime::Task<Result<void>> resume_recording(ipc::AppHandle app);

// Back to idle for the diagnostics page; refused while a recording's manager is registered
// ("A recording is running; stop it first").
[[nodiscard]] Result<void> force_reset_recording_state(const ipc::AppHandle& app);

// Forgets the current meeting and, with an id, deletes its row in the background.
void cleanup_meeting_state_with_db(const ipc::AppHandle& app,
                                   std::optional<std::string> meeting_id);
void emit_recording_save_failed(const ipc::AppHandle& app, const std::string& meeting_id,
                                const std::string& error);

// The history listener's work for one "transcript-update" (runs on the emitting thread).
void on_transcript_update(const ipc::Event& event);

// The stop's bound on the transcription wait: 120 s plus 5 s a minute, rounded up.
std::uint64_t transcription_wait_limit_seconds(double recording_seconds);

// The stop command's save folder: "" needs nothing; a path inside the recordings folder is
// created with its parents. Errors: "Failed to create save directory: outside the recordings
// folder", "Failed to create save directory: {cause}".
[[nodiscard]] Result<void> prepare_save_path(const std::string& save_path);

// A manager is registered (a recording runs and its stop has not taken it yet).
bool manager_registered();

// Installs the shell's recording control over these bodies.
void install_recording_control(const ipc::AppHandle& app);

}  // namespace audio::recording_commands
