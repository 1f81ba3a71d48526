#include "telemetry/sentry_integration.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "telemetry/scrubber.h"
#include "utils/uuid.h"
#include "version.h"

namespace telemetry {
namespace {

constexpr std::array<std::string_view, 26> kReportingNames = {
    "ollama.start_failed",
    "ollama.health_check_failed",
    "ollama.model_download_failed",
    "ollama.model_download_completed",
    "ollama.orphan_detected",
    "ollama.connection_timeout",
    "model.load_failed",
    "model.inference_failed",
    "model.not_found",
    "embedding.generation_failed",
    "audio.device_error",
    "recording.start_failed",
    "recording.stop_failed",
    "transcription.failed",
    "database.migration_failed",
    "database.connection_failed",
    "database.query_failed",
    "api.request_failed",
    "network.timeout",
    "sync.failed",
    "app.started",
    "app.crash_recovered",
    "update.check_failed",
    "update.install_failed",
    "feature.used",
    "error.generic",
};

constexpr std::size_t kMaxPerKey = 3;
constexpr std::size_t kMaxTotal = 50;
constexpr std::size_t kKeyChars = 120;

// The first `count` code points of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) break;
    }
    return text.substr(0, i);
}

std::string hex_id() {
    auto id = utils::new_uuid();
    std::erase(id, '-');
    return id;
}

std::string_view level_name(TelemetrySeverity severity) {
    switch (severity) {
        case TelemetrySeverity::Debug:
            return "debug";
        case TelemetrySeverity::Info:
            return "info";
        case TelemetrySeverity::Warning:
            return "warning";
        case TelemetrySeverity::Error:
            return "error";
        case TelemetrySeverity::Critical:
            return "fatal";
    }
    return "error";
}

std::string seconds_text(UtcTime time) {
    return database::format_rfc3339_z(time);
}

}  // namespace

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
    return "Sentry sentry_version=7, sentry_key=" + public_key + ", sentry_client=murnavel/" +
           std::string(kVersion);
}

Result<Dsn> parse_dsn(std::string_view text) {
    Dsn dsn;
    dsn.text = std::string(text);
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return error("invalid DSN: no scheme");
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http")
        return error("invalid DSN: unsupported scheme " + dsn.scheme);
    auto rest = text.substr(scheme_end + 3);
    auto at = rest.find('@');
    if (at == std::string_view::npos || at == 0) return error("invalid DSN: no public key");
    auto user = rest.substr(0, at);
    dsn.public_key = std::string(user.substr(0, user.find(':')));
    if (dsn.public_key.empty() || !std::all_of(dsn.public_key.begin(), dsn.public_key.end(),
                                               [](unsigned char c) { return std::isalnum(c); }))
        return error("invalid DSN: bad public key");
    rest = rest.substr(at + 1);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return error("invalid DSN: no host");
    dsn.host = std::string(rest.substr(0, slash));
    if (dsn.host.find_first_of("?#@ ") != std::string::npos) return error("invalid DSN: bad host");
    auto path = rest.substr(slash);
    while (path.ends_with('/')) path.remove_suffix(1);
    auto last = path.rfind('/');
    dsn.project_id = std::string(path.substr(last + 1));
    dsn.path = std::string(path.substr(0, last));
    if (dsn.project_id.empty() || !std::all_of(dsn.project_id.begin(), dsn.project_id.end(),
                                               [](unsigned char c) { return std::isdigit(c); }))
        return error("invalid DSN: the project id must be a number");
    if (dsn.path.find_first_of("?#") != std::string::npos) return error("invalid DSN: bad path");
    return dsn;
}

std::string_view reporting_name(TelemetryEventType type) {
    return kReportingNames[static_cast<std::size_t>(type)];
}

std::string release_name() {
    return "murnavel@" + std::string(kVersion);
}

bool EventGuard::allow(std::string_view key) {
    if (m_total >= kMaxTotal) return false;
    auto& count = m_counts[std::string(first_chars(key, kKeyChars))];
    if (count >= kMaxPerKey) return false;
    ++count;
    ++m_total;
    return true;
}

std::string build_envelope(const Dsn& dsn, const ReportedEvent& event, UtcTime sent_at) {
    nlohmann::ordered_json body;
    body["event_id"] = event.event_id;
    body["timestamp"] = seconds_text(event.timestamp);
    body["platform"] = "native";
    body["level"] = event.level;
    body["logger"] = "murnavel";
    body["message"] = {{"formatted", event.message}};
    body["release"] = release_name();
    body["environment"] = kEnvironment;
    body["user"] = {{"id", event.user_id}};
    body["tags"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : event.tags) body["tags"][key] = value;
    body["extra"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : event.extra) body["extra"][key] = value;
    auto& crumbs = body["breadcrumbs"]["values"] = nlohmann::ordered_json::array();
    for (const auto& crumb : event.breadcrumbs) {
        nlohmann::ordered_json item;
        item["type"] = crumb.type;
        item["category"] = crumb.category;
        item["message"] = crumb.message;
        item["level"] = level_name(crumb.level);
        item["timestamp"] = seconds_text(crumb.timestamp);
        item["data"] = nlohmann::ordered_json::object();
        for (const auto& [key, value] : crumb.data) item["data"][key] = value;
        crumbs.push_back(std::move(item));
    }
    auto& contexts = body["contexts"];
    contexts["os"]["type"] = "os";
    contexts["os"]["name"] = "Linux";
    if (event.os_version) contexts["os"]["version"] = *event.os_version;
    contexts["device"]["type"] = "device";
    if (event.architecture) contexts["device"]["arch"] = *event.architecture;
    scrub_json(body);
    const auto payload = body.dump();

    nlohmann::ordered_json header;
    header["event_id"] = event.event_id;
    header["sent_at"] = seconds_text(sent_at);
    header["dsn"] = dsn.text;
    nlohmann::ordered_json item;
    item["type"] = "event";
    item["length"] = payload.size();
    return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

EnvelopeTransport http_transport() {
    return [](const Dsn& dsn, const std::string& body) -> Result<long> {
        net::HttpRequest request;
        request.url = dsn.envelope_url();
        request.method = "POST";
        request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                           {"X-Sentry-Auth", dsn.auth_header()}};
        request.user_agent = "murnavel/" + std::string(kVersion);
        request.timeout = std::chrono::seconds(30);
        request.schemes = net::Schemes::HttpsOrLoopbackHttp;
        request.redirects = net::Redirects::None;
        request.body = body;
        auto response = TRY(net::send(request));
        return response.status;
    };
}

ErrorClient::ErrorClient(Dsn dsn, std::string installation_id, EnvelopeTransport transport)
    : m_dsn(std::move(dsn)),
      m_installation_id(std::move(installation_id)),
      m_transport(std::move(transport)) {}

bool ErrorClient::report(const TelemetryEvent& original) {
    auto event = original;
    scrub_event(event);
    std::map<std::string, std::string> extra(event.context.begin(), event.context.end());
    if (event.platform_version) extra["platform_version"] = *event.platform_version;

    if (event.severity != TelemetrySeverity::Error &&
        event.severity != TelemetrySeverity::Critical) {
        std::lock_guard lock(m_mutex);
        Breadcrumb crumb;
        crumb.category = std::string(reporting_name(event.event_type));
        crumb.message = event.message;
        crumb.data = std::move(extra);
        crumb.level = event.severity;
        crumb.timestamp = database::now_utc();
        m_breadcrumbs.push_back(std::move(crumb));
        while (m_breadcrumbs.size() > kMaxBreadcrumbs) m_breadcrumbs.pop_front();
        return true;
    }

    ReportedEvent reported;
    reported.event_id = hex_id();
    reported.timestamp = event.timestamp;
    reported.level = std::string(level_name(event.severity));
    reported.message =
        event.stack_trace ? event.message + ": " + *event.stack_trace : event.message;
    reported.tags["event_type"] = std::string(reporting_name(event.event_type));
    reported.tags["platform"] = event.platform;
    if (event.architecture) reported.tags["architecture"] = *event.architecture;
    if (event.component) reported.tags["component"] = *event.component;
    if (event.error_code) reported.tags["error_code"] = *event.error_code;
    reported.extra = std::move(extra);
    reported.user_id = m_installation_id;
    reported.os_version = event.platform_version;
    reported.architecture = event.architecture;
    {
        std::lock_guard lock(m_mutex);
        if (!m_guard.allow(reported.message)) return false;
        reported.breadcrumbs.assign(m_breadcrumbs.begin(), m_breadcrumbs.end());
    }
    auto status = m_transport(m_dsn, build_envelope(m_dsn, reported, database::now_utc()));
    return status && *status >= 200 && *status < 300;
}

}  // namespace telemetry
