#include "telemetry/event.h"

#include <fmt/format.h>
#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json/record_reader.h"
#include "utils/text.h"
#include "utils/uuid.h"
#include "version.h"

namespace telemetry {
namespace {

constexpr std::array<std::string_view, 26> kTypeNames = {
    "ollama_start_failed",
    "ollama_health_check_failed",
    "ollama_model_download_failed",
    "ollama_model_download_completed",
    "ollama_orphan_detected",
    "ollama_connection_timeout",
    "model_load_failed",
    "model_inference_failed",
    "model_not_found",
    "embedding_generation_failed",
    "audio_device_error",
    "recording_start_failed",
    "recording_stop_failed",
    "transcription_failed",
    "database_migration_failed",
    "database_connection_failed",
    "database_query_failed",
    "api_request_failed",
    "network_timeout",
    "sync_failed",
    "app_started",
    "app_crash_recovered",
    "update_check_failed",
    "update_install_failed",
    "feature_used",
    "generic_error",
};

constexpr std::array<std::string_view, 5> kSeverityNames = {"debug", "info", "warning", "error",
                                                            "critical"};

template <class E, std::size_t N>
Result<E> parse_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) expected += ", ";
        expected += "`";
        expected += names[i];
        expected += "`";
    }
    return error(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace
}  // namespace telemetry

template <>
struct json::Decoder<telemetry::TelemetryEventType> {
    static Result<telemetry::TelemetryEventType> decode(const nlohmann::json& value) {
        return telemetry::parse_event_type(TRY(json::decode<std::string>(value)));
    }
};

template <>
struct json::Decoder<telemetry::TelemetrySeverity> {
    static Result<telemetry::TelemetrySeverity> decode(const nlohmann::json& value) {
        return telemetry::parse_severity(TRY(json::decode<std::string>(value)));
    }
};

template <>
struct json::Decoder<telemetry::UtcTime> {
    static Result<telemetry::UtcTime> decode(const nlohmann::json& value) {
        return database::parse_utc_time(TRY(json::decode<std::string>(value)));
    }
};

namespace telemetry {

std::string_view to_string(TelemetryEventType type) {
    return kTypeNames[static_cast<std::size_t>(type)];
}

std::string_view to_string(TelemetrySeverity severity) {
    return kSeverityNames[static_cast<std::size_t>(severity)];
}

Result<TelemetryEventType> parse_event_type(std::string_view name) {
    return parse_name<TelemetryEventType>(kTypeNames, name);
}

Result<TelemetrySeverity> parse_severity(std::string_view name) {
    return parse_name<TelemetrySeverity>(kSeverityNames, name);
}

std::string_view build_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::optional<std::string> version_id_of(std::string_view os_release) {
    std::istringstream lines{std::string(os_release)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("VERSION_ID=")) continue;
        std::string value = utils::trim(std::string_view(line).substr(11));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

const std::optional<std::string>& platform_version() {
    static const std::optional<std::string> version = [] {
        auto text = read_file("/etc/os-release");
        if (text.empty()) text = read_file("/usr/lib/os-release");
        return version_id_of(text);
    }();
    return version;
}

TelemetryEvent TelemetryEvent::make(TelemetryEventType type, TelemetrySeverity severity,
                                    std::string message) {
    TelemetryEvent event;
    event.id = utils::new_uuid();
    event.timestamp = database::now_utc();
    event.event_type = type;
    event.severity = severity;
    event.message = std::move(message);
    event.app_version = std::string(kVersion);
    event.platform = "linux";
    event.platform_version = telemetry::platform_version();
    event.architecture = std::string(build_architecture());
    return event;
}

TelemetryEvent TelemetryEvent::info(TelemetryEventType type, std::string message) {
    return make(type, TelemetrySeverity::Info, std::move(message));
}

TelemetryEvent TelemetryEvent::with_component(std::string value) && {
    component = std::move(value);
    return std::move(*this);
}

TelemetryEvent TelemetryEvent::with_context(std::string key, std::string value) && {
    context.insert_or_assign(std::move(key), std::move(value));
    return std::move(*this);
}

nlohmann::ordered_json to_json(const TelemetryEvent& event) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = event.id;
    out["timestamp"] = database::format_rfc3339_z(event.timestamp);
    out["event_type"] = to_string(event.event_type);
    out["severity"] = to_string(event.severity);
    out["message"] = event.message;
    if (event.error_code) out["error_code"] = *event.error_code;
    if (event.component) out["component"] = *event.component;
    if (!event.context.empty()) {
        auto& context = out["context"] = nlohmann::ordered_json::object();
        for (const auto& [key, value] : event.context) context[key] = value;
    }
    if (event.stack_trace) out["stack_trace"] = *event.stack_trace;
    out["app_version"] = event.app_version;
    out["platform"] = event.platform;
    if (event.platform_version) out["platform_version"] = *event.platform_version;
    if (event.architecture) out["architecture"] = *event.architecture;
    out["synced"] = event.synced;
    out["sync_attempts"] = event.sync_attempts;
    return out;
}

Result<TelemetryEvent> event_from_json(const nlohmann::json& value) {
    using E = TelemetryEvent;
    static const auto form =
        json::RecordReader<E>("TelemetryEvent")
            .field("id", &E::id)
            .field("timestamp", &E::timestamp)
            .field("event_type", &E::event_type)
            .field("severity", &E::severity)
            .field("message", &E::message)
            .optional("error_code", &E::error_code)
            .optional("component", &E::component)
            .with_default("context", &E::context, std::map<std::string, std::string>{})
            .optional("stack_trace", &E::stack_trace)
            .field("app_version", &E::app_version)
            .field("platform", &E::platform)
            .optional("platform_version", &E::platform_version)
            .optional("architecture", &E::architecture)
            .with_default("synced", &E::synced, false)
            .with_default("sync_attempts", &E::sync_attempts, std::uint32_t{0});
    return form.read(value);
}

}  // namespace telemetry
