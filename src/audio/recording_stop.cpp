#include "audio/recording_control.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/detail/recording_control.h"
#include "audio/devices/device_kind.h"
#include "audio/recording_flags.h"
#include "audio/recording_saver.h"
#include "audio/recording_slot.h"
#include "audio/transcription/router.h"
#include "database/manager.h"
#include "database/repositories/meeting.h"
#include "ipc/app_handle.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "tray/tray.h"

// The recording stop: the claim, the end of capture, the bounded transcription wait, the
// meeting-end report, the save, the flags and the "recording-stopped" event, in that order.
namespace audio::recording_commands {
namespace {

namespace flags = recording_flags;
using detail::optional_debug;
using transcription::router::TranscriptionMode;
using namespace std::chrono_literals;

constexpr std::string_view kModule = detail::kRecordingModule;

RecordingSlot& slot() {
    return RecordingSlot::instance();
}

void emit_progress(const ipc::AppHandle& app, const std::string& meeting_id, std::string_view stage,
                   std::string_view message, int progress) {
    app.emit("recording-shutdown-progress", nlohmann::ordered_json{{"meeting_id", meeting_id},
                                                                   {"stage", stage},
                                                                   {"message", message},
                                                                   {"progress", progress}});
}

runtime::Task<void> progress_ticker(ipc::AppHandle app, std::string meeting_id,
                                    std::shared_ptr<std::atomic<bool>> stop) {
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        co_await runtime::sleep(500ms);
        if (stop->load()) co_return;
        const auto elapsed =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
        app.emit("recording-shutdown-progress",
                 nlohmann::ordered_json{
                     {"meeting_id", meeting_id},
                     {"stage", "processing_transcripts"},
                     {"message", fmt::format("Processing transcripts... ({}s elapsed)", elapsed)},
                     {"progress", 40},
                     {"detailed", true},
                     {"elapsed_seconds", elapsed}});
    }
}

std::string device_kind_text(const SharedDevice& device) {
    if (!device) return "Unknown";
    const auto kind = devices::detect_input_device_kind(
        device->name, 512, 48000,
        device->bus.empty() ? std::nullopt : std::optional<std::string_view>(device->bus));
    return kind == devices::InputDeviceKind::Bluetooth ? "Bluetooth" : "Wired";
}

runtime::Task<void> track_meeting_end(ipc::AppHandle app, MeetingEndedHook hook,
                                      MeetingEndedReport report) {
    logging::info(kModule, "📊 Collecting analytics for meeting end");
    if (!hook) {
        logging::debug(kModule, "No meeting-end analytics hook set; meeting {} not tracked",
                       report.meeting_id);
        co_return;
    }
    auto tracked = co_await hook(std::move(app), std::move(report));
    if (tracked)
        logging::info(kModule, "✅ Analytics tracked successfully for meeting end");
    else
        logging::warn(kModule, "⚠️ Failed to track analytics: {}", tracked.error());
}

// Claims the stop of `meeting_id`: the test and the append as one step, so of two stops
// exactly one goes on. False: a stop of this meeting already runs (logged).
bool claim_stop(const std::string& meeting_id, std::optional<flags::StopClaim>& claim) {
    const auto already_stopping = [&meeting_id] {
        if (!flags::is_meeting_stopping(meeting_id)) return false;
        logging::info(kModule, "Stop already in progress for meeting {} - no-op (idempotent)",
                      meeting_id);
        return true;
    };
    if (already_stopping()) return false;
    static std::mutex stop_mutex;
    std::lock_guard lock(stop_mutex);
    if (already_stopping()) return false;
    claim.emplace(meeting_id);
    return true;
}

// Takes the meeting's manager out of the slot, ends its capture and releases the capture
// claim, so that a new start may begin. Null when the slot held no manager of this meeting.
runtime::Task<std::unique_ptr<RecordingManager>> stop_capture(const std::string& meeting_id) {
    // Only this meeting's manager: a newer recording's stays registered.
    auto manager = co_await slot().take_manager(meeting_id);
    if (manager) {
        logging::info(kModule, "🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
        co_await manager->stop_streams_and_force_flush();
    } else {
        logging::warn(kModule, "No recording manager found to stop");
    }
    logging::info(kModule, "✅ Audio streams stopped successfully - no more chunks will be created");
    logging::info(kModule,
                  "🔍 Setting IS_AUDIO_CAPTURE_ACTIVE to false (audio capture stopped, "
                  "transcription may continue)");
    flags::release_audio_capture();
    transcription::router::set_mode(TranscriptionMode::Local);
    local_ai::set_local_recording(false);
    co_return std::move(manager);
}

// Waits for the transcription task to transcribe what is queued, bounded by the recording's
// length; past the bound the task is aborted. Empty counts when no task was running.
runtime::Task<transcription::TranscriptionOutcome> wait_for_transcription(
    const ipc::AppHandle& app, const std::string& meeting_id, const RecordingManager* manager) {
    auto task = slot().take_transcription_task();
    if (!task) {
        logging::info(kModule, "ℹ️ No transcription task found to wait for");
        co_return transcription::TranscriptionOutcome{};
    }
    logging::info(kModule, "⏳ Waiting for transcription chunks to be processed (bounded wait)");
    auto stop_ticker = std::make_shared<std::atomic<bool>>(false);
    runtime::spawn(progress_ticker(app, meeting_id, stop_ticker));
    const double duration =
        manager ? manager->recording_state()->get_recording_duration().value_or(0.0) : 0.0;
    const auto limit = transcription_wait_limit_seconds(duration);
    auto joined = co_await runtime::with_timeout(std::chrono::seconds(limit), task->join());
    if (joined) {
        logging::info(kModule, "✅ ALL transcription chunks processed successfully - no data lost");
    } else {
        logging::error(kModule,
                       "⏱️ Transcription worker did not finish within {}s - aborting it and "
                       "continuing to save",
                       limit);
        task->abort();
    }
    stop_ticker->store(true);
    co_return task->outcome();
}

// Flushes the queued segments and hands the meeting's figures to the meeting-end hook
// (detached).
runtime::Task<void> report_meeting_end(const ipc::AppHandle& app, const MeetingEndedHook& hook,
                                       const std::string& meeting_id, RecordingManager& manager) {
    const auto& state = manager.recording_state();
    co_await manager.recording_saver()->flush_transcript_queue();
    MeetingEndedReport report;
    report.meeting_id = meeting_id;
    report.total_duration_seconds = state->get_recording_duration();
    report.active_duration_seconds = state->get_active_recording_duration().value_or(0.0);
    report.pause_duration_seconds = state->get_total_pause_duration();
    report.chunks_processed = state->get_stats().chunks_sent;
    report.transcript_segments_count = manager.recording_saver()->get_transcript_segments().size();
    report.had_fatal_error = state->has_fatal_error();
    report.microphone_device_type = device_kind_text(state->get_microphone_device());
    report.system_audio_device_type = device_kind_text(state->get_system_device());
    runtime::spawn(track_meeting_end(app, hook, std::move(report)));
}

// Where a stopped meeting's files went; both empty when they were not saved under a name.
struct StoppedFiles {
    std::optional<std::string> folder;
    std::optional<std::string> meeting_name;
};

// Saves the meeting's files and drops the manager; a failed save is logged and reported
// with "recording-save-failed".
runtime::Task<StoppedFiles> save_stopped(const ipc::AppHandle& app, const std::string& meeting_id,
                                         std::unique_ptr<RecordingManager> manager) {
    StoppedFiles files;
    if (!manager) {
        logging::info(kModule, "ℹ️ No recording manager available for cleanup");
        co_return files;
    }
    logging::info(kModule, "🧹 Performing final cleanup and saving recording data");
    const auto folder = manager->recording_saver()->meeting_folder();
    const auto metadata = manager->recording_saver()->metadata();
    if (folder && metadata && metadata->meeting_name) {
        files.folder = folder->string();
        files.meeting_name = metadata->meeting_name;
    }
    auto saved = co_await manager->save_recording(app);
    if (saved) {
        logging::info(kModule, "✅ Recording data saved successfully during cleanup");
    } else {
        logging::error(kModule,
                       "❌ Error during recording cleanup (transcripts preserved, checkpoints "
                       "kept): {}",
                       saved.error());
        emit_recording_save_failed(app, meeting_id, saved.error());
    }
    manager.reset();
    co_return files;
}

// Clears the recording flags unless a newer recording owns them.
void clear_flags_if_owned(const std::string& meeting_id) {
    auto [cleared, current] = flags::clear_if_owned(meeting_id);
    if (cleared) {
        logging::info(kModule, "🔍 Clearing recording state (we own it: {})", meeting_id);
        logging::info(kModule, "📝 Cleared IS_RECORDING, IS_PAUSED, and CURRENT_MEETING_ID");
    } else {
        logging::info(kModule,
                      "📝 NOT clearing recording state - new recording owns it (current: {}, "
                      "stopping: {})",
                      optional_debug(current), meeting_id);
    }
}

// Stores the saved folder's path on the meeting's row; a failure is only logged.
runtime::Task<void> persist_stop_folder(const ipc::AppHandle& app, const std::string& meeting_id,
                                        const std::string& folder) {
    auto state = app.state<database::AppState>();
    if (!state) co_return;
    auto persist = [state, meeting_id, path = folder] {
        return database::repositories::MeetingsRepository::update_folder_path(
            state->db_manager.pool(), meeting_id, path);
    };
    auto persisted = co_await runtime::spawn_blocking(std::move(persist));
    if (!persisted)
        logging::warn(kModule, "Failed to persist folder_path on stop: {}", persisted.error());
}

// The stop's last word: "recording-stopped" with the files and what became of the speech,
// then a tray refresh.
void announce_stopped(const ipc::AppHandle& app, const std::string& meeting_id,
                      const StoppedFiles& files,
                      const transcription::TranscriptionOutcome& outcome) {
    logging::info(kModule, "📤 Preparing recording metadata for frontend");
    logging::info(kModule, "   meeting_id: {}", meeting_id);
    logging::info(kModule, "   folder_path: {}", optional_debug(files.folder));
    logging::info(kModule, "   meeting_name: {}", optional_debug(files.meeting_name));
    emit_progress(app, meeting_id, "complete", "Recording stopped successfully", 100);
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    // What became of the speech, so that a meeting without a transcript can say why.
    const auto count_or_null = [&](std::uint64_t count) {
        return outcome.local ? nlohmann::ordered_json(count) : nlohmann::ordered_json(nullptr);
    };
    const auto reason = outcome.rejection_reason();
    app.emit("recording-stopped",
             nlohmann::ordered_json{
                 {"meeting_id", meeting_id},
                 {"message", "Recording stopped successfully"},
                 {"folder_path", text_or_null(files.folder)},
                 {"meeting_name", text_or_null(files.meeting_name)},
                 {"transcribed_chunks", count_or_null(outcome.transcribed)},
                 {"rejected_chunks", count_or_null(outcome.rejected())},
                 {"rejection_reason", outcome.local && reason
                                          ? nlohmann::ordered_json(std::string(*reason))
                                          : nlohmann::ordered_json(nullptr)}});
    tray::update_tray_menu(app);
    logging::info(kModule, "🎉 Recording stopped successfully. meeting_id={}", meeting_id);
}

}  // namespace

std::uint64_t transcription_wait_limit_seconds(double recording_seconds) {
    const double per_minute = std::ceil(recording_seconds / 60.0 * 5.0);
    return static_cast<std::uint64_t>(per_minute < 0 ? 0 : per_minute) + 120;
}

runtime::Task<Result<void>> stop_recording(ipc::AppHandle app) {
    logging::info(kModule,
                  "🛑 Starting optimized recording shutdown - ensuring ALL transcript chunks are "
                  "preserved");
    if (!flags::is_recording()) {
        logging::info(kModule, "Recording was not active - no-op");
        co_return Result<void>{};
    }
    auto required = flags::require_meeting_id_for_active_recording();
    if (!required) {
        flags::cleanup_corrupted_state();
        co_return error(required.error());
    }
    const std::string meeting_id = *required;
    std::optional<flags::StopClaim> claim;
    if (!claim_stop(meeting_id, claim)) co_return Result<void>{};
    const auto opts = detail::control_options();
    logging::info(kModule, "📝 Stopping recording for meeting_id: {}", meeting_id);
    emit_progress(app, meeting_id, "stopping_audio", "Stopping audio capture...", 20);
    auto manager = co_await stop_capture(meeting_id);

    emit_progress(app, meeting_id, "processing_transcripts",
                  "Processing remaining transcript chunks...", 40);
    auto outcome = co_await wait_for_transcription(app, meeting_id, manager.get());
    // Segments of this meeting that arrive from now on are late: the writer is saved next.
    if (manager) slot().unregister_writer(meeting_id, manager->recording_saver().get());

    emit_progress(app, meeting_id, "unloading_model", "Unloading speech recognition model...", 70);
    logging::info(kModule, "🧠 All transcript chunks processed.");
    logging::info(kModule, "📌 Keeping transcription model loaded for fast subsequent recordings");
    if (manager) co_await report_meeting_end(app, opts.meeting_ended, meeting_id, *manager);

    emit_progress(app, meeting_id, "finalizing",
                  "Finalizing recording and cleaning up resources...", 90);
    auto saved = co_await save_stopped(app, meeting_id, std::move(manager));
    clear_flags_if_owned(meeting_id);
    if (saved.folder) co_await persist_stop_folder(app, meeting_id, *saved.folder);
    announce_stopped(app, meeting_id, saved, outcome);
    co_return Result<void>{};
}

}  // namespace audio::recording_commands
