#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "database/dates.h"
#include "result.h"

// One diagnostic record of the opt-in telemetry and its JSON form (the queue file's form).
// A plain value. Thread-safety: any thread.
namespace telemetry {

using UtcTime = database::UtcTime;

enum class TelemetryEventType {
    OllamaStartFailed,
    OllamaHealthCheckFailed,
    OllamaModelDownloadFailed,
    OllamaModelDownloadCompleted,
    OllamaOrphanDetected,
    OllamaConnectionTimeout,
    ModelLoadFailed,
    ModelInferenceFailed,
    ModelNotFound,
    EmbeddingGenerationFailed,
    AudioDeviceError,
    RecordingStartFailed,
    RecordingStopFailed,
    TranscriptionFailed,
    DatabaseMigrationFailed,
    DatabaseConnectionFailed,
    DatabaseQueryFailed,
    ApiRequestFailed,
    NetworkTimeout,
    SyncFailed,
    AppStarted,
    AppCrashRecovered,
    UpdateCheckFailed,
    UpdateInstallFailed,
    FeatureUsed,
    GenericError,
};

// Least to most severe.
enum class TelemetrySeverity { Debug, Info, Warning, Error, Critical };

// The snake_case names the JSON form uses.
[[nodiscard]] std::string_view to_string(TelemetryEventType type);
[[nodiscard]] std::string_view to_string(TelemetrySeverity severity);
// Exact names only. Errors: "unknown variant `x`, expected one of ...".
[[nodiscard]] Result<TelemetryEventType> parse_event_type(std::string_view name);
[[nodiscard]] Result<TelemetrySeverity> parse_severity(std::string_view name);

// The facts of this build and machine every event carries.
[[nodiscard]] std::string_view build_architecture();
// VERSION_ID of os-release (/etc first, then /usr/lib); empty when unreadable. Read once.
[[nodiscard]] const std::optional<std::string>& platform_version();
// Reads VERSION_ID from os-release text; empty when absent or blank.
[[nodiscard]] std::optional<std::string> version_id_of(std::string_view os_release);

struct TelemetryEvent {
    std::string id;
    UtcTime timestamp{};
    TelemetryEventType event_type = TelemetryEventType::GenericError;
    TelemetrySeverity severity = TelemetrySeverity::Info;
    std::string message;
    std::optional<std::string> error_code;
    std::optional<std::string> component;
    std::map<std::string, std::string> context;
    std::optional<std::string> stack_trace;
    std::string app_version;
    std::string platform;
    std::optional<std::string> platform_version;
    std::optional<std::string> architecture;
    bool synced = false;
    std::uint32_t sync_attempts = 0;

    // A new id, the current time and this build's facts.
    [[nodiscard]] static TelemetryEvent make(TelemetryEventType type, TelemetrySeverity severity,
                                             std::string message);
    [[nodiscard]] static TelemetryEvent info(TelemetryEventType type, std::string message);
    [[nodiscard]] TelemetryEvent with_component(std::string value) &&;
    // Replaces an entry with the same key.
    [[nodiscard]] TelemetryEvent with_context(std::string key, std::string value) &&;

    bool operator==(const TelemetryEvent&) const = default;
};

// Keys in field order; absent optionals and an empty context left out.
[[nodiscard]] nlohmann::ordered_json to_json(const TelemetryEvent& event);
// Errors: the JSON reader's text (a missing required key, a wrong type, an unknown name).
[[nodiscard]] Result<TelemetryEvent> event_from_json(const nlohmann::json& value);

}  // namespace telemetry
