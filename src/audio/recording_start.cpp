#include "audio/recording_control.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/detail/recording_control.h"
#include "audio/device_recovery.h"
#include "audio/devices/discovery.h"
#include "audio/pipeline.h"
#include "audio/recording_error_callback.h"
#include "audio/recording_flags.h"
#include "audio/recording_saver.h"
#include "audio/recording_slot.h"
#include "audio/transcription/engine.h"
#include "audio/transcription/router.h"
#include "database/manager.h"
#include "database/repositories/folder.h"
#include "database/repositories/meeting.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "tray/tray.h"

// The recording start: the engine check, the meeting's row, the manager's capture, then the
// registration in the recording slot and the live tasks, undone by one rollback on failure.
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

std::string local_title_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string("Meeting ") + text;
}

// Files a new meeting into a folder; every failure is only logged.
void file_into_folder(const database::Pool& pool, const std::string& meeting_id,
                      const std::string& folder_id) {
    auto folder = database::repositories::FolderRepository::get_folder(pool, folder_id);
    if (!folder) {
        logging::warn(kModule,
                      "Tag-at-create: folder lookup failed for meeting {}: {} (will fall back to "
                      "bridge)",
                      meeting_id, folder.error());
        return;
    }
    if (!*folder) {
        logging::warn(
            kModule, "Tag-at-create: folder {} not found for meeting {} (will fall back to bridge)",
            folder_id, meeting_id);
        return;
    }
    auto all = database::repositories::FolderRepository::get_folders(pool);
    if (!all) {
        logging::warn(kModule,
                      "Tag-at-create: failed to list folders for meeting {}: {} (will fall back to "
                      "bridge)",
                      meeting_id, all.error());
        return;
    }
    std::vector<std::string> tags;
    for (const auto& f : *all) tags.push_back(f.tag);
    auto moved = database::repositories::MeetingsRepository::move_meeting_to_folder(
        pool, meeting_id, tags, (*folder)->tag);
    if (!moved)
        logging::warn(kModule,
                      "Tag-at-create: failed to write folder tag for meeting {}: {} (will fall "
                      "back to bridge)",
                      meeting_id, moved.error());
    else if (*moved)
        logging::info(kModule, "🏷️  Tagged new meeting {} into folder {} (tag={}) at creation",
                      meeting_id, folder_id, (*folder)->tag);
    else
        logging::warn(kModule,
                      "Tag-at-create: meeting {} not found after creation (will fall back to "
                      "bridge)",
                      meeting_id);
}

Result<SharedDevice> parse_device(const std::optional<std::string>& name) {
    if (!name) return SharedDevice{};
    auto device = TRY(devices::audio_device_from_name(*name));
    return std::make_shared<const devices::AudioDevice>(std::move(device));
}

// What a start asks for, past the claim.
struct StartRequest {
    std::optional<std::string> mic_name;
    std::optional<std::string> system_name;
    std::optional<std::string> meeting_name;
    bool is_private = false;
    std::optional<std::string> folder_id;
};

// Undoes a start once its meeting exists: dropped before commit() it forgets the meeting and
// deletes its row; commit() also commits the capture claim, so the recording keeps it.
class StartRollback {
public:
    StartRollback(ipc::AppHandle app, std::string meeting_id, flags::CaptureClaimGuard& claim)
        : m_app(std::move(app)), m_meeting_id(std::move(meeting_id)), m_claim(claim) {}
    ~StartRollback() { roll_back(); }
    StartRollback(const StartRollback&) = delete;
    StartRollback& operator=(const StartRollback&) = delete;

    // Rolls back now, for an exit that must wind more down after the meeting is forgotten.
    void roll_back() {
        if (std::exchange(m_armed, false)) cleanup_meeting_state_with_db(m_app, m_meeting_id);
    }
    void commit() {
        m_armed = false;
        m_claim.commit();
    }

private:
    ipc::AppHandle m_app;
    std::string m_meeting_id;
    flags::CaptureClaimGuard& m_claim;
    bool m_armed = true;
};

// The engine check before a local-route start. Errors: the check's text, after a
// "transcription-error" event.
runtime::Task<Result<void>> check_engine(const ipc::AppHandle& app,
                                         const RecordingControlOptions& opts) {
    if (transcription::router::mode() == TranscriptionMode::Cloud ||
        transcription::router::suppress_whisper_env()) {
        logging::info(kModule,
                      "☁️ Cloud transcription mode — skipping local model validation");
        co_return Result<void>{};
    }
    logging::info(kModule,
                  "🔍 Validating transcription model availability before starting "
                  "recording...");
    Result<void> validated;
    if (opts.validate)
        validated = co_await opts.validate(app);
    else
        validated = co_await transcription::validate_transcription_model_ready(app);
    if (!validated) {
        logging::error(kModule, "Model validation failed: {}", validated.error());
        app.emit("transcription-error",
                 nlohmann::ordered_json{{"error", validated.error()},
                                        {"userMessage",
                                         "Recording cannot start: No transcription models are "
                                         "available. Please download a model to enable "
                                         "transcription."},
                                        {"actionable", true}});
        co_return error(validated.error());
    }
    logging::info(kModule, "✅ Transcription model validation passed");
    co_return Result<void>{};
}

// Creates the meeting's row (and files it into its folder). Errors: "Failed to create meeting
// in database: {}".
runtime::Task<Result<std::string>> create_meeting(std::shared_ptr<database::AppState> state,
                                                  std::string title, const StartRequest& request) {
    logging::info(kModule, "📝 Creating meeting in database...");
    auto create = [state, title, is_private = request.is_private,
                   folder_id = request.folder_id]() -> Result<std::string> {
        const auto& pool = state->db_manager.pool();
        auto id = TRY(database::repositories::MeetingsRepository::create_meeting(
            pool, title, std::nullopt, is_private));
        if (folder_id) file_into_folder(pool, id, *folder_id);
        return id;
    };
    auto created = co_await runtime::spawn_blocking(std::move(create));
    if (!created)
        co_return error(fmt::format("Failed to create meeting in database: {}", created.error()));
    logging::info(kModule, "✅ Meeting created in DB with id: {}", *created);
    co_return *created;
}

struct StartDevices {
    SharedDevice microphone;
    SharedDevice system;
};

// Errors: "Invalid microphone device '{}': {}", "Invalid system device '{}': {}".
Result<StartDevices> parse_devices(const StartRequest& request) {
    auto microphone = parse_device(request.mic_name);
    if (!microphone)
        return error(fmt::format("Invalid microphone device '{}': {}", *request.mic_name,
                                 microphone.error()));
    auto system = parse_device(request.system_name);
    if (!system)
        return error(
            fmt::format("Invalid system device '{}': {}", *request.system_name, system.error()));
    return StartDevices{std::move(*microphone), std::move(*system)};
}

// A manager for the meeting, its save failures and recording errors wired to the app.
std::unique_ptr<RecordingManager> make_manager(const ipc::AppHandle& app,
                                               const RecordingControlOptions& opts,
                                               const std::string& meeting_id,
                                               const std::string& title) {
    auto manager = std::make_unique<RecordingManager>(opts.manager);
    manager->recording_saver()->set_meeting_name(title);
    manager->set_meeting_id(meeting_id);
    manager->recording_saver()->set_save_failure_callback(
        [app, meeting_id](const std::string& text) {
            emit_recording_save_failed(app, meeting_id, text);
        });
    manager->recording_state()->set_error_callback(
        make_recording_error_callback(app, meeting_id, [app]() { return stop_recording(app); }));
    return manager;
}

// Starts the manager's capture, timed. Errors: the manager's, logged.
runtime::Task<Result<runtime::Receiver<AudioChunk>>> start_capture(RecordingManager& manager,
                                                                   const StartDevices& devices,
                                                                   const std::string& meeting_id) {
    const auto began = std::chrono::steady_clock::now();
    std::optional<Result<runtime::Receiver<AudioChunk>>> started;
    if (devices.microphone || devices.system)
        started.emplace(co_await manager.start_recording(devices.microphone, devices.system));
    else
        started.emplace(co_await manager.start_recording_with_default_devices());
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
    if (!*started) {
        logging::error(kModule, "❌ start_recording failed after {:.3f}s for meeting {}: {}",
                       took.count(), meeting_id, started->error());
    } else if (took < 20s) {
        logging::info(kModule, "⏱️  start_recording completed in {:.3f}s", took.count());
    } else {
        logging::warn(kModule,
                      "🐌 start_recording took {:.3f}s for meeting {} — the UI abandons the start "
                      "at 30s",
                      took.count(), meeting_id);
    }
    co_return std::move(*started);
}

// Stores the meeting folder's path on the row; a failure is only logged.
runtime::Task<void> persist_start_folder(std::shared_ptr<database::AppState> state,
                                         const std::string& meeting_id,
                                         const RecordingManager& manager) {
    auto folder = manager.recording_saver()->meeting_folder();
    if (!folder) co_return;
    auto persist = [state, meeting_id, path = folder->string()] {
        return database::repositories::MeetingsRepository::update_folder_path(
            state->db_manager.pool(), meeting_id, path);
    };
    auto persisted = co_await runtime::spawn_blocking(std::move(persist));
    if (persisted)
        logging::info(kModule, "✅ Persisted folder_path to DB: {}", folder->string());
    else
        logging::warn(kModule, "Failed to persist folder_path to DB: {}", persisted.error());
}

// The live tasks of a registered recording: device recovery, transcription and, once per
// process, the transcript history listener.
void start_live_tasks(const ipc::AppHandle& app, const RecordingControlOptions& opts,
                      const std::string& meeting_id, std::shared_ptr<RecordingState> state,
                      std::optional<runtime::Receiver<DeviceEvent>> device_events,
                      runtime::Receiver<AudioChunk> chunks) {
    if (device_events)
        spawn_device_recovery_task(app, meeting_id, std::move(state), std::move(*device_events),
                                   opts.recovery);
    slot().set_transcription_task(transcription::start_transcription_task(
        app, meeting_id, std::move(chunks), opts.transcription));
    if (flags::register_transcript_listener_once()) {
        logging::info(kModule,
                      "🔧 Registering global transcript-update event listener (once per "
                      "process)...");
        app.events().listen("transcript-update", on_transcript_update);
        logging::info(kModule,
                      "✅ Transcript-update event listener registered for history persistence");
    }
}

// The start body from its engine check on; the claim is held by the caller.
runtime::Task<Result<StartRecordingResult>> start_claimed(ipc::AppHandle app,
                                                          flags::CaptureClaimGuard& claim,
                                                          StartRequest request) {
    const auto opts = detail::control_options();
    auto checked = co_await check_engine(app, opts);
    CO_TRY(std::move(checked));

    const std::string title = request.meeting_name ? *request.meeting_name : local_title_now();
    auto state = app.state<database::AppState>();
    if (!state) co_return error("Failed to access app state");
    auto created = co_await create_meeting(state, title, request);
    const std::string meeting_id = CO_TRY(std::move(created));
    StartRollback rollback(app, meeting_id, claim);
    flags::set_current_meeting_id(meeting_id);
    logging::info(kModule, "📝 Set CURRENT_MEETING_ID: {}", meeting_id);

    auto devices = CO_TRY(parse_devices(request));
    logging::info(kModule, "🚀 Starting async recording initialization with custom devices");
    auto manager = make_manager(app, opts, meeting_id, title);
    auto started = co_await start_capture(*manager, devices, meeting_id);
    if (!started) {
        rollback.roll_back();
        // The pipeline and the writer may already run: wind them down and remove the folder.
        co_await manager->abandon();
        manager.reset();
        co_return error(fmt::format("Failed to start recording: {}", started.error()));
    }
    co_await persist_start_folder(state, meeting_id, *manager);

    auto recording_state = manager->recording_state();
    auto device_events = manager->take_device_event_receiver();
    co_await slot().register_manager(meeting_id, std::move(manager));
    logging::info(kModule,
                  "🔍 Setting IS_RECORDING to true, committing IS_AUDIO_CAPTURE_ACTIVE claim, "
                  "resetting SPEECH_DETECTED_EMITTED");
    flags::set_recording(true);
    flags::set_paused(false);
    rollback.commit();
    speech_activity::reset();
    start_live_tasks(app, opts, meeting_id, std::move(recording_state), std::move(device_events),
                     std::move(*started));

    app.emit("recording-started",
             nlohmann::ordered_json{{"meeting_id", meeting_id}, {"meeting_title", title}});
    tray::update_tray_menu(app);
    logging::info(kModule, "✅ Recording started successfully. meeting_id={}, meeting_title={}",
                  meeting_id, title);
    co_return StartRecordingResult{meeting_id, title};
}

}  // namespace

runtime::Task<Result<StartRecordingResult>> start_recording_with_devices_and_meeting(
    ipc::AppHandle app, std::optional<std::string> mic_device_name,
    std::optional<std::string> system_device_name, std::optional<std::string> meeting_name,
    std::optional<bool> is_private, std::optional<std::string> folder_id) {
    logging::info(kModule,
                  "Starting recording with specific devices: mic={}, system={}, meeting={}, "
                  "folder={}",
                  optional_debug(mic_device_name), optional_debug(system_device_name),
                  optional_debug(meeting_name), optional_debug(folder_id));
    auto attempt = flags::claim_audio_capture();
    if (attempt.healed) {
        auto stuck = co_await slot().take_manager();
        if (stuck) {
            if (stuck->meeting_id())
                slot().unregister_writer(*stuck->meeting_id(), stuck->recording_saver().get());
            stuck.reset();
            logging::info(kModule, "🩹 Dropped stuck recording manager during self-heal");
        }
    }
    if (!attempt.guard) co_return error("Recording already in progress");
    StartRequest request{std::move(mic_device_name), std::move(system_device_name),
                         std::move(meeting_name), is_private.value_or(false), std::move(folder_id)};
    co_return co_await start_claimed(std::move(app), *attempt.guard, std::move(request));
}

}  // namespace audio::recording_commands
