#include "audio/recording_control.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/detail/recording_control.h"
#include "audio/recording_flags.h"
#include "audio/recording_preferences.h"
#include "audio/recording_saver.h"
#include "audio/recording_slot.h"
#include "audio/transcription/router.h"
#include "audio/transcription/types.h"
#include "database/manager.h"
#include "database/repositories/meeting.h"
#include "ipc/app_handle.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "tray/tray.h"
#include "window_lifecycle/recording_control.h"

namespace audio {
namespace {

std::mutex g_options_mutex;
recording_commands::RecordingControlOptions g_options;  // guarded by g_options_mutex

}  // namespace

recording_commands::RecordingControlOptions detail::control_options() {
    std::lock_guard lock(g_options_mutex);
    return g_options;
}

std::string detail::optional_debug(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

}  // namespace audio

namespace audio::recording_commands {
namespace {

namespace flags = recording_flags;
using detail::optional_debug;
using transcription::router::TranscriptionMode;

constexpr std::string_view kModule = detail::kRecordingModule;

RecordingSlot& slot() {
    return RecordingSlot::instance();
}

runtime::Task<void> delete_orphaned_meeting(ipc::AppHandle app, std::string meeting_id) {
    auto state = app.state<database::AppState>();
    if (!state) co_return;
    auto remove = [state, meeting_id] {
        return database::repositories::MeetingsRepository::delete_meeting(state->db_manager.pool(),
                                                                          meeting_id);
    };
    auto deleted = co_await runtime::spawn_blocking(std::move(remove));
    if (!deleted)
        logging::error(kModule, "Failed to delete orphaned meeting {}: {}", meeting_id,
                       deleted.error());
    else if (*deleted)
        logging::info(kModule, "🧹 Cleaned up orphaned meeting from DB: {}", meeting_id);
    else
        logging::warn(kModule, "Orphaned meeting not found in DB: {}", meeting_id);
}

}  // namespace

void configure(RecordingControlOptions options) {
    std::lock_guard lock(g_options_mutex);
    g_options = std::move(options);
}

void set_meeting_ended_hook(MeetingEndedHook hook) {
    std::lock_guard lock(g_options_mutex);
    g_options.meeting_ended = std::move(hook);
}

bool manager_registered() {
    return slot().has_manager();
}

runtime::Task<Result<void>> pause_recording(ipc::AppHandle app) {
    logging::info(kModule, "Pausing recording");
    if (!flags::is_recording()) co_return error("No recording is currently active");
    if (flags::is_paused()) co_return error("Recording is already paused");
    auto required = flags::require_meeting_id_for_active_recording();
    if (!required) {
        flags::cleanup_corrupted_state();
        co_return error(required.error());
    }
    const std::string meeting_id = *required;
    auto pause = [&](RecordingManager* manager) -> Result<void> {
        if (!manager) return error("No recording manager found");
        TRY(manager->pause_recording());
        flags::set_paused(true);
        app.emit("recording-paused", nlohmann::ordered_json{{"meeting_id", meeting_id}});
        return {};
    };
    auto paused = co_await slot().with_manager(std::move(pause));
    CO_TRY(std::move(paused));
    tray::update_tray_menu(app);
    logging::info(kModule, "Recording paused successfully. meeting_id={}", meeting_id);
    co_return Result<void>{};
}

runtime::Task<Result<void>> resume_recording(ipc::AppHandle app) {
    logging::info(kModule, "Resuming recording");
    if (!flags::is_paused()) co_return error("Recording is not paused");
    auto required = flags::require_meeting_id_for_active_recording();
    if (!required) {
        flags::cleanup_corrupted_state();
        co_return error(required.error());
    }
    const std::string meeting_id = *required;
    auto resume = [&](RecordingManager* manager) -> Result<void> {
        if (!manager) return error("No recording manager found");
        TRY(manager->resume_recording());
        flags::set_paused(false);
        app.emit("recording-resumed", nlohmann::ordered_json{{"meeting_id", meeting_id}});
        return {};
    };
    auto resumed = co_await slot().with_manager(std::move(resume));
    CO_TRY(std::move(resumed));
    tray::update_tray_menu(app);
    logging::info(kModule, "Recording resumed successfully. meeting_id={}", meeting_id);
    co_return Result<void>{};
}

Result<void> force_reset_recording_state(const ipc::AppHandle& app) {
    if (slot().has_manager()) {
        logging::warn(kModule, "Force-reset refused: a recording manager is registered");
        return error("A recording is running; stop it first");
    }
    logging::info(kModule, "Force-resetting recording state (diagnostics)");
    flags::cleanup_corrupted_state();
    transcription::router::set_mode(TranscriptionMode::Local);
    local_ai::set_local_recording(false);
    app.emit("recording-state-reset", nlohmann::ordered_json::object());
    logging::info(kModule, "✅ Force-reset complete, recording-state-reset event emitted");
    return {};
}

void cleanup_meeting_state_with_db(const ipc::AppHandle& app,
                                   std::optional<std::string> meeting_id) {
    flags::set_current_meeting_id(std::nullopt);
    if (meeting_id) runtime::spawn(delete_orphaned_meeting(app, std::move(*meeting_id)));
}

void emit_recording_save_failed(const ipc::AppHandle& app, const std::string& meeting_id,
                                const std::string& error) {
    app.emit("recording-save-failed",
             nlohmann::ordered_json{{"meeting_id", meeting_id}, {"error", error}});
}

void on_transcript_update(const ipc::Event& event) {
    if (!event.payload) return;
    logging::info(kModule,
                  "📩 [Backend Listener] Received transcript-update event, payload length: {}",
                  event.payload->dump().size());
    auto update = transcription::transcript_update_from_json(*event.payload);
    if (!update) {
        // The payload itself holds transcript text: it is not logged.
        logging::error(kModule,
                       "❌ [Backend Listener] Failed to parse transcript-update payload: {}",
                       update.error());
        return;
    }
    logging::info(kModule, "📝 [Backend Listener] Parsed transcript of {} bytes (seq: {})",
                  update->text.size(), update->sequence_id);
    const auto source =
        update->source == "CloudStreaming" ? SegmentSource::Cloud : SegmentSource::Local;
    TranscriptSegment segment;
    segment.id = segment_id(source, update->sequence_id);
    segment.text = update->text;
    segment.audio_start_time = update->audio_start_time;
    segment.audio_end_time = update->audio_end_time;
    segment.duration = update->duration;
    segment.display_time = update->timestamp;
    segment.confidence = update->confidence;
    segment.sequence_id = update->sequence_id;
    segment.speaker_id = update->speaker_id;
    if (auto writer = slot().writer_for(update->meeting_id)) {
        writer->enqueue_transcript_segment(std::move(segment));
        logging::info(kModule, "✅ [Backend Listener] Saved transcript segment to manager");
        return;
    }
    const auto current = flags::current_meeting_id();
    if (!current)
        logging::warn(kModule,
                      "⚠️ [Backend Listener] No recording manager available to save segment");
    else
        logging::warn(
            kModule,
            "⚠️ [Backend Listener] Dropping transcript segment for meeting {} — current "
            "manager owns {} (late segment from a previous recording?)",
            update->meeting_id, optional_debug(current));
}

Result<void> prepare_save_path(const std::string& save_path) {
    if (save_path.empty()) return {};
    const std::filesystem::path path(save_path);
    const auto parent = path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(get_default_recordings_folder(), ec);
    if (ec) return error(fmt::format("Failed to create save directory: {}", ec.message()));
    const auto target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return error(fmt::format("Failed to create save directory: {}", ec.message()));
    // Inside means below the recordings folder, component by component, links resolved.
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end() && !r->empty(); ++r, ++t) {
        if (t == target.end() || *r != *t)
            return error("Failed to create save directory: outside the recordings folder");
    }
    if (t == target.end())
        return error("Failed to create save directory: outside the recordings folder");
    if (std::filesystem::exists(path, ec)) return {};
    const auto directory = target.parent_path();
    logging::info(kModule, "Creating directory: {}", directory.string());
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        logging::error(kModule, "Failed to create save directory {}: {}", directory.string(),
                       ec.message());
        return error(fmt::format("Failed to create save directory: {}", ec.message()));
    }
    return {};
}

namespace {

class AudioRecordingControl final : public window_lifecycle::RecordingControl {
public:
    explicit AudioRecordingControl(ipc::AppHandle app) : m_app(std::move(app)) {}

    window_lifecycle::RecordingStateInfo state() const override {
        return {flags::is_recording(), flags::is_paused(), flags::current_meeting_id()};
    }
    runtime::Task<Result<void>> stop(window_lifecycle::RecordingArgs) override {
        return stop_recording(m_app);
    }
    runtime::Task<Result<void>> pause() override { return pause_recording(m_app); }
    runtime::Task<Result<void>> resume() override { return resume_recording(m_app); }

private:
    ipc::AppHandle m_app;
};

}  // namespace

void install_recording_control(const ipc::AppHandle& app) {
    window_lifecycle::install_recording_control(std::make_shared<AudioRecordingControl>(app));
}

}  // namespace audio::recording_commands
