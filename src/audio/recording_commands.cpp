#include "audio/recording_commands.h"

#include <nlohmann/json.hpp>

#include "audio/device_recovery.h"
#include "audio/pipeline.h"
#include "audio/recording_control.h"
#include "audio/recording_flags.h"
#include "audio/recording_queries.h"
#include "ipc/command_table.h"
#include "json/record_reader.h"
#include "logging/log.h"
#include "notifications/startup.h"

namespace audio::recording_commands {
namespace {

constexpr std::string_view kModule = "recording_commands";

struct RecordingArgs {
    std::string save_path;
};

std::string optional_debug(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

nlohmann::ordered_json start_result_json(const StartRecordingResult& result) {
    return {{"meeting_id", result.meeting_id}, {"meeting_title", result.meeting_title}};
}

runtime::Task<Result<nlohmann::ordered_json>> start_command(ipc::AppHandle app,
                                                            std::optional<std::string> mic,
                                                            std::optional<std::string> system,
                                                            std::optional<std::string> meeting,
                                                            std::optional<bool> is_private,
                                                            std::optional<std::string> folder) {
    logging::info(kModule,
                  "🚀 CALLED start_recording_with_devices_and_meeting - Mic: {}, System: {}, "
                  "Meeting: {}, Private: {}, Folder: {}",
                  optional_debug(mic), optional_debug(system), optional_debug(meeting),
                  is_private ? fmt::format("Some({})", *is_private) : std::string("None"),
                  optional_debug(folder));
    auto started = co_await start_recording_with_devices_and_meeting(
        std::move(app), std::move(mic), std::move(system), std::move(meeting), is_private,
        std::move(folder));
    if (!started) {
        logging::error(kModule, "Failed to start recording: {}", started.error());
        co_return error(started.error());
    }
    logging::info(kModule, "Recording started with meeting id: {}", started->meeting_id);
    co_return start_result_json(*started);
}

}  // namespace
}  // namespace audio::recording_commands

template <>
struct json::Decoder<audio::recording_commands::RecordingArgs> {
    static Result<audio::recording_commands::RecordingArgs> decode(const nlohmann::json& value) {
        static const auto reader =
            json::RecordReader<audio::recording_commands::RecordingArgs>("RecordingArgs")
                .field("save_path", &audio::recording_commands::RecordingArgs::save_path);
        return reader.read(value);
    }
};

namespace audio::recording_commands {

void register_commands(ipc::CommandTable& table) {
    table.add_async(
        "start_recording", {"app", "micDeviceName", "systemDeviceName", "meetingName"},
        [](ipc::AppHandle app, std::optional<std::string> mic, std::optional<std::string> system,
           std::optional<std::string> meeting) -> runtime::Task<Result<nlohmann::ordered_json>> {
            logging::info(kModule, "🔥 CALLED start_recording with meeting: {}",
                          optional_debug(meeting));
            logging::info(kModule,
                          "📋 Backend received parameters - mic: {}, system: {}, meeting: {}",
                          optional_debug(mic), optional_debug(system), optional_debug(meeting));
            auto started = co_await start_recording_with_devices_and_meeting(
                std::move(app), std::move(mic), std::move(system), std::move(meeting), std::nullopt,
                std::nullopt);
            if (!started) {
                logging::error(kModule, "Failed to start audio recording: {}", started.error());
                co_return error(fmt::format("Failed to start recording: {}", started.error()));
            }
            logging::info(kModule,
                          "Recording started successfully. meeting_id={}, meeting_title={}",
                          started->meeting_id, started->meeting_title);
            co_return start_result_json(*started);
        });
    table.add_async(
        "start_recording_with_devices", {"app", "micDeviceName", "systemDeviceName"},
        [](ipc::AppHandle app, std::optional<std::string> mic, std::optional<std::string> system) {
            return start_command(std::move(app), std::move(mic), std::move(system), std::nullopt,
                                 std::nullopt, std::nullopt);
        });
    table.add_async(
        "start_recording_with_devices_and_meeting",
        {"app", "micDeviceName", "systemDeviceName", "meetingName", "isPrivate", "folderId"},
        [](ipc::AppHandle app, std::optional<std::string> mic, std::optional<std::string> system,
           std::optional<std::string> meeting, std::optional<bool> is_private,
           std::optional<std::string> folder) {
            return start_command(std::move(app), std::move(mic), std::move(system),
                                 std::move(meeting), is_private, std::move(folder));
        });
    table.add_async(
        "stop_recording", {"app", "args"},
        [](ipc::AppHandle app, RecordingArgs args) -> runtime::Task<Result<void>> {
            logging::info(kModule, "Attempting to stop recording...");
            CO_TRY(prepare_save_path(args.save_path));
            auto stopped = co_await stop_recording(app);
            if (!stopped) {
                logging::error(kModule, "Failed to stop audio recording: {}", stopped.error());
                co_return error(fmt::format("Failed to stop recording: {}", stopped.error()));
            }
            auto shown = co_await notifications::show_recording_stopped_notification(app);
            if (!shown)
                logging::error(kModule, "Failed to show recording stopped notification: {}",
                               shown.error());
            else
                logging::info(kModule, "Successfully showed recording stopped notification");
            co_return Result<void>{};
        });
    table.add_async("pause_recording", {"app"},
                    [](ipc::AppHandle app) { return pause_recording(std::move(app)); });
    table.add_async("resume_recording", {"app"},
                    [](ipc::AppHandle app) { return resume_recording(std::move(app)); });
    table.add_sync("is_recording_paused", {}, [] { return recording_flags::is_paused(); });
    table.add_sync("get_seconds_since_last_speech", {}, [] {
        const auto seconds = speech_activity::seconds_since_last_speech();
        return seconds ? nlohmann::json(*seconds) : nlohmann::json(nullptr);
    });
    table.add_sync("get_transcription_status", {}, [] {
        return nlohmann::ordered_json{
            {"chunks_in_queue", 0}, {"is_processing", false}, {"last_activity_ms", 0}};
    });
    table.add_sync("force_reset_recording_state", {"app"},
                   [](ipc::AppHandle app) { return force_reset_recording_state(app); });
    device_recovery_commands::register_commands(table);
    recording_queries::register_commands(table);
}

}  // namespace audio::recording_commands
