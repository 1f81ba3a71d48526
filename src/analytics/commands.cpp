#include "analytics/commands.h"

#include <algorithm>
#include <mutex>

#include "analytics/analytics.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "version.h"

namespace analytics {
namespace {

constexpr std::string_view kModule = "analytics";
constexpr std::string_view kNotInitialized = "Analytics client not initialized";

struct Slot {
    std::mutex mutex;
    std::shared_ptr<AnalyticsClient> client;
};

Slot& slot() {
    static Slot* instance = new Slot();
    return *instance;
}

using OptionalProperties = std::optional<Properties>;

std::string flag(bool value) {
    return value ? "true" : "false";
}

// Adds "timestamp" and sends the fixed event on the current client.
runtime::Task<Result<void>> send_event(std::string name, Properties properties) {
    auto client = current_client();
    if (!client) co_return error(std::string(kNotInitialized));
    properties["timestamp"] = time_text(std::chrono::system_clock::now());
    co_await client->track_event(std::move(name), std::move(properties));
    co_return Result<void>{};
}

// Runs `work` on the current client, or fails while the slot is empty.
template <class F>
runtime::Task<Result<void>> with_client(F work) {
    auto client = current_client();
    if (!client) co_return error(std::string(kNotInitialized));
    co_await work(*client);
    co_return Result<void>{};
}

// Builds the arguments outside the coroutine frame (g++ 12 mishandles braced temporaries in
// co_await operands).
runtime::Task<Result<void>> send_fixed(const char* name, Properties properties) {
    return send_event(std::string(name), std::move(properties));
}

void register_client_commands(ipc::CommandTable& table) {
    table.add_async("init_analytics", {}, []() -> runtime::Task<void> {
        set_client(std::make_shared<AnalyticsClient>(AnalyticsConfig::from_settings()));
        logging::info(kModule, "Analytics client initialized");
        co_return;
    });
    table.add_async("disable_analytics", {}, []() -> runtime::Task<void> {
        set_client(nullptr);
        co_return;
    });
    table.add_async("is_analytics_enabled", {}, []() -> runtime::Task<bool> {
        auto client = current_client();
        co_return client && client->config().enabled && client->connected();
    });
    table.add_async("is_analytics_session_active", {}, []() -> runtime::Task<bool> {
        auto client = current_client();
        if (!client) co_return false;
        co_return co_await client->is_session_active();
    });
    table.add_async(
        "identify_user", {"userId", "properties"},
        [](std::string user_id, OptionalProperties properties) -> runtime::Task<Result<void>> {
            co_return co_await with_client([&](AnalyticsClient& c) {
                return c.identify(std::move(user_id), std::move(properties));
            });
        });
    table.add_async("start_analytics_session", {"userId"},
                    [](std::string user_id) -> runtime::Task<Result<std::string>> {
                        auto client = current_client();
                        if (!client) co_return error(std::string(kNotInitialized));
                        co_return co_await client->start_session(std::move(user_id));
                    });
    table.add_async("end_analytics_session", {}, []() -> runtime::Task<Result<void>> {
        co_return co_await with_client([](AnalyticsClient& c) { return c.end_session(); });
    });
    table.add_async(
        "track_event", {"eventName", "properties"},
        [](std::string name, OptionalProperties properties) -> runtime::Task<Result<void>> {
            co_return co_await with_client([&](AnalyticsClient& c) {
                return c.track_event(std::move(name), std::move(properties));
            });
        });
    table.add_async("track_daily_active_user", {}, []() -> runtime::Task<Result<void>> {
        co_return co_await with_client(
            [](AnalyticsClient& c) { return c.track_daily_active_user(); });
    });
}

void register_fixed_events(ipc::CommandTable& table) {
    table.add_async("track_user_first_launch", {}, []() -> runtime::Task<Result<void>> {
        Properties p{{"app_version", std::string(kVersion)}};
        co_return co_await send_fixed("user_first_launch", std::move(p));
    });
    for (const char* name :
         {"analytics_enabled", "analytics_disabled", "analytics_transparency_viewed"}) {
        table.add_async(std::string("track_") + name, {}, [name]() -> runtime::Task<Result<void>> {
            Properties p{};
            co_return co_await send_fixed(name, std::move(p));
        });
    }
    // The title is read but never sent: it is the user's content.
    table.add_async("track_meeting_started", {"meetingId", "meetingTitle"},
                    [](std::string id, std::string) -> runtime::Task<Result<void>> {
                        Properties p{{"meeting_id", id}};
                        co_return co_await send_fixed("meeting_started", std::move(p));
                    });
    table.add_async("track_recording_started", {"meetingId"},
                    [](std::string id) -> runtime::Task<Result<void>> {
                        Properties p{{"meeting_id", id}};
                        co_return co_await send_fixed("recording_started", std::move(p));
                    });
    table.add_async(
        "track_recording_stopped", {"meetingId", "durationSeconds"},
        [](std::string id, std::optional<std::uint64_t> seconds) -> runtime::Task<Result<void>> {
            Properties p{{"meeting_id", id}};
            if (seconds) p["duration_seconds"] = std::to_string(*seconds);
            co_return co_await send_fixed("recording_stopped", std::move(p));
        });
    table.add_async("track_meeting_deleted", {"meetingId"},
                    [](std::string id) -> runtime::Task<Result<void>> {
                        Properties p{{"meeting_id", id}};
                        co_return co_await send_fixed("meeting_deleted", std::move(p));
                    });
    table.add_async("track_settings_changed", {"settingType", "newValue"},
                    [](std::string type, std::string value) -> runtime::Task<Result<void>> {
                        Properties p{{"setting_type", type}, {"new_value", value}};
                        co_return co_await send_fixed("settings_changed", std::move(p));
                    });
    table.add_async("track_feature_used", {"featureName"},
                    [](std::string feature) -> runtime::Task<Result<void>> {
                        Properties p{{"feature_name", feature}};
                        co_return co_await send_fixed("feature_used", std::move(p));
                    });
    table.add_async("track_model_changed", {"oldProvider", "oldModel", "newProvider", "newModel"},
                    [](std::string old_provider, std::string old_model, std::string new_provider,
                       std::string new_model) -> runtime::Task<Result<void>> {
                        Properties p{{"old_provider", old_provider},
                                     {"old_model", old_model},
                                     {"new_provider", new_provider},
                                     {"new_model", new_model}};
                        co_return co_await send_fixed("model_changed", std::move(p));
                    });
    table.add_async("track_custom_prompt_used", {"promptLength"},
                    [](std::uint64_t length) -> runtime::Task<Result<void>> {
                        Properties p{{"prompt_length", std::to_string(length)}};
                        co_return co_await send_fixed("custom_prompt_used", std::move(p));
                    });
    table.add_async("track_summary_generation_started",
                    {"modelProvider", "modelName", "transcriptLength"},
                    [](std::string provider, std::string model,
                       std::uint64_t length) -> runtime::Task<Result<void>> {
                        Properties p{{"model_provider", provider},
                                     {"model_name", model},
                                     {"transcript_length", std::to_string(length)}};
                        co_return co_await send_fixed("summary_generation_started", std::move(p));
                    });
    table.add_async("track_summary_generation_completed",
                    {"modelProvider", "modelName", "success", "durationSeconds", "errorMessage"},
                    [](std::string provider, std::string model, bool success,
                       std::optional<std::uint64_t> seconds,
                       std::optional<std::string> message) -> runtime::Task<Result<void>> {
                        Properties p{{"model_provider", provider},
                                     {"model_name", model},
                                     {"success", flag(success)}};
                        if (seconds) p["duration_seconds"] = std::to_string(*seconds);
                        if (message) p["error_message"] = *message;
                        co_return co_await send_fixed("summary_generation_completed", std::move(p));
                    });
    table.add_async("track_summary_regenerated", {"modelProvider", "modelName"},
                    [](std::string provider, std::string model) -> runtime::Task<Result<void>> {
                        Properties p{{"model_provider", provider}, {"model_name", model}};
                        co_return co_await send_fixed("summary_regenerated", std::move(p));
                    });
    table.add_async("track_meeting_ended",
                    {"transcriptionProvider", "transcriptionModel", "summaryProvider",
                     "summaryModel", "totalDurationSeconds", "activeDurationSeconds",
                     "pauseDurationSeconds", "microphoneDeviceType", "systemAudioDeviceType",
                     "chunksProcessed", "transcriptSegmentsCount", "hadFatalError"},
                    [](std::string tp, std::string tm, std::string sp, std::string sm,
                       std::optional<double> total, double active, double pause, std::string mic,
                       std::string system, std::uint64_t chunks, std::uint64_t segments,
                       bool fatal) -> runtime::Task<Result<void>> {
                        co_return co_await commands::track_meeting_ended(
                            std::move(tp), std::move(tm), std::move(sp), std::move(sm), total,
                            active, pause, std::move(mic), std::move(system), chunks, segments,
                            fatal);
                    });
}

}  // namespace

std::shared_ptr<AnalyticsClient> current_client() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    return s.client;
}

void set_client(std::shared_ptr<AnalyticsClient> client) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    s.client = std::move(client);
}

std::string device_type_of(const std::optional<std::string>& device_name) {
    if (!device_name) return "Unknown";
    std::string name = *device_name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* marker : {"bluetooth", "airpods", "beats", "headphones", "bt ", "wireless"})
        if (name.find(marker) != std::string::npos) return "Bluetooth";
    return "Wired";
}

namespace commands {

runtime::Task<Result<void>> track_meeting_ended(
    std::string transcription_provider, std::string transcription_model,
    std::string summary_provider, std::string summary_model,
    std::optional<double> total_duration_seconds, double active_duration_seconds,
    double pause_duration_seconds, std::string microphone_device_type,
    std::string system_audio_device_type, std::uint64_t chunks_processed,
    std::uint64_t transcript_segments_count, bool had_fatal_error) {
    Properties p{
        {"transcription_provider", std::move(transcription_provider)},
        {"transcription_model", std::move(transcription_model)},
        {"summary_provider", std::move(summary_provider)},
        {"summary_model", std::move(summary_model)},
        {"active_duration_seconds", number_text(active_duration_seconds)},
        {"pause_duration_seconds", number_text(pause_duration_seconds)},
        {"microphone_device_type", std::move(microphone_device_type)},
        {"system_audio_device_type", std::move(system_audio_device_type)},
        {"chunks_processed", std::to_string(chunks_processed)},
        {"transcript_segments_count", std::to_string(transcript_segments_count)},
        {"had_fatal_error", flag(had_fatal_error)},
    };
    if (total_duration_seconds) p["total_duration_seconds"] = number_text(*total_duration_seconds);
    co_return co_await send_fixed("meeting_ended", std::move(p));
}

}  // namespace commands

void register_commands(ipc::CommandTable& table) {
    register_client_commands(table);
    register_fixed_events(table);
}

}  // namespace analytics
