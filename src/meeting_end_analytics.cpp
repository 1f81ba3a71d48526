#include "meeting_end_analytics.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "analytics/commands.h"
#include "api/api.h"
#include "ipc/app_handle.h"
#include "runtime/runtime.h"

namespace murnavel {
namespace {

struct Configs {
    std::string transcription_provider = "unknown";
    std::string transcription_model = "unknown";
    std::string summary_provider = "unknown";
    std::string summary_model = "unknown";
};

std::string text_or_unknown(const nlohmann::ordered_json& config, const char* key) {
    if (!config.is_object()) return "unknown";
    const auto found = config.find(key);
    if (found == config.end() || !found->is_string()) return "unknown";
    return found->get<std::string>();
}

Configs read_configs(const ipc::AppHandle& app) {
    Configs configs;
    if (auto transcription = api::api_get_transcript_config(app)) {
        configs.transcription_provider = transcription->provider;
        configs.transcription_model = transcription->model;
    }
    if (auto summary = api::api_get_model_config(app)) {
        configs.summary_provider = text_or_unknown(*summary, "provider");
        configs.summary_model = text_or_unknown(*summary, "model");
    }
    return configs;
}

runtime::Task<Result<void>> track(ipc::AppHandle app,
                                  audio::recording_commands::MeetingEndedReport report) {
    auto read = [app] { return read_configs(app); };
    Configs configs = co_await runtime::spawn_blocking(std::move(read));
    auto tracked = co_await analytics::commands::track_meeting_ended(
        std::move(configs.transcription_provider), std::move(configs.transcription_model),
        std::move(configs.summary_provider), std::move(configs.summary_model),
        report.total_duration_seconds, report.active_duration_seconds,
        report.pause_duration_seconds, std::move(report.microphone_device_type),
        std::move(report.system_audio_device_type), report.chunks_processed,
        static_cast<std::uint64_t>(report.transcript_segments_count), report.had_fatal_error);
    co_return tracked;
}

}  // namespace

audio::recording_commands::MeetingEndedHook meeting_end_hook() {
    return [](ipc::AppHandle app, audio::recording_commands::MeetingEndedReport report) {
        return track(std::move(app), std::move(report));
    };
}

void install_meeting_end_analytics() {
    audio::recording_commands::set_meeting_ended_hook(meeting_end_hook());
}

}  // namespace murnavel
