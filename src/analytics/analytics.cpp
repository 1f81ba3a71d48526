#include "analytics/analytics.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_context/service_settings.h"
#include "database/dates.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "telemetry/scrubber.h"
#include "utils/uuid.h"
#include "version.h"

namespace analytics {
namespace {

constexpr std::string_view kModule = "analytics";
constexpr std::string_view kLibrary = "murnavel-native";

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The library properties of every event: name, version and its three parts.
void add_library(nlohmann::json& properties) {
    const std::string version(kVersion);
    properties["$lib"] = kLibrary;
    properties["$lib_version"] = version;
    const char* keys[] = {"$lib_version__major", "$lib_version__minor", "$lib_version__patch"};
    std::size_t start = 0;
    for (const char* key : keys) {
        auto end = version.find('.', start);
        auto part = version.substr(start, end == std::string::npos ? end : end - start);
        char* stop = nullptr;
        auto number = std::strtol(part.c_str(), &stop, 10);
        if (!part.empty() && stop && *stop == '\0') properties[key] = number;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

AnalyticsConfig AnalyticsConfig::from_settings() {
    AnalyticsConfig config;
    config.api_key = setting("MURNAVEL_ANALYTICS_KEY");
    auto host = setting("MURNAVEL_ANALYTICS_HOST");
    if (!host.empty()) config.host = std::move(host);
    return config;
}

CaptureTransport http_capture_transport() {
    return [](const std::string& url, const std::string& body) -> Result<void> {
        net::HttpRequest request;
        request.url = url;
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.user_agent = std::string(kLibrary) + "/" + std::string(kVersion);
        request.timeout = std::chrono::seconds(30);
        request.schemes = net::Schemes::HttpsOrLoopbackHttp;
        request.redirects = net::Redirects::None;
        request.body = body;
        TRY(net::send(request));
        return {};
    };
}

std::string number_text(double value) {
    return fmt::format("{}", value);
}

std::string time_text(std::chrono::system_clock::time_point time) {
    return database::format_rfc3339(
        std::chrono::time_point_cast<database::UtcTime::duration>(time));
}

AnalyticsClient::AnalyticsClient(AnalyticsConfig config, CaptureTransport transport, Clock clock)
    : m_config(std::move(config)), m_transport(std::move(transport)), m_clock(std::move(clock)) {
    if (!m_config.enabled || m_config.api_key.empty()) return;
    const std::string host = m_config.host.value_or(std::string(kDefaultHost));
    // An origin and nothing more: no path, query or user info can ride along.
    if (app_context::origin_of(host) != host) {
        logging::warn(kModule, "Analytics host is not an https origin; analytics stays off");
        return;
    }
    m_capture_url = host + std::string(kCapturePath);
    m_connected = true;
}

runtime::Task<Result<void>> AnalyticsClient::send(std::string name, std::string distinct_id,
                                                  Properties properties) {
    nlohmann::json body;
    body["api_key"] = m_config.api_key;
    body["event"] = std::move(name);
    body["$distinct_id"] = std::move(distinct_id);
    nlohmann::json props = nlohmann::json::object();
    for (auto& [key, value] : properties) props[key] = std::move(value);
    // No secret leaves in a property, whoever set it.
    telemetry::scrub_json(props);
    add_library(props);
    body["properties"] = std::move(props);
    auto text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto transport = m_transport;
    auto url = m_capture_url;
    // A named job: g++ 12 destroys a capturing lambda temporary in a co_await operand twice.
    auto job = [transport, url, text = std::move(text)] { return transport(url, text); };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

runtime::Task<void> AnalyticsClient::identify(std::string user_id,
                                              std::optional<Properties> properties) {
    if (!m_connected) co_return;
    {
        auto guard = co_await m_user_mutex.lock();
        m_user_id = user_id;
    }
    auto props = properties ? std::move(*properties) : Properties();
    std::string name = "$identify";
    auto sent = co_await send(std::move(name), std::move(user_id), std::move(props));
    if (!sent) std::fprintf(stderr, "Failed to identify user: %s\n", sent.error().c_str());
}

runtime::Task<std::string> AnalyticsClient::start_session(std::string user_id) {
    // The caller's user only; it identifies no one.
    (void)user_id;
    UserSession session{"session_" + utils::new_uuid(), m_clock()};
    const auto id = session.session_id;
    const auto started = session.start_time;
    {
        auto guard = co_await m_session_mutex.lock();
        m_session = std::move(session);
    }
    Properties properties{{"session_id", id}, {"timestamp", time_text(started)}};
    co_await track_event(std::string("session_started"), std::move(properties));
    co_return id;
}

runtime::Task<void> AnalyticsClient::end_session() {
    std::optional<UserSession> ended;
    {
        auto guard = co_await m_session_mutex.lock();
        ended = std::exchange(m_session, std::nullopt);
    }
    if (!ended) co_return;
    const auto now = m_clock();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - ended->start_time).count();
    Properties properties{{"session_id", ended->session_id},
                          {"session_duration", std::to_string(seconds)},
                          {"timestamp", time_text(now)}};
    co_await track_event(std::string("session_ended"), std::move(properties));
}

runtime::Task<void> AnalyticsClient::track_event(std::string name,
                                                 std::optional<Properties> properties) {
    if (!m_connected) co_return;
    std::optional<std::string> user;
    {
        auto guard = co_await m_user_mutex.lock();
        user = m_user_id;
    }
    if (!user) {
        logging::warn(kModule, "Attempted to track event '{}' before user identification", name);
        co_return;
    }
    auto props = properties.value_or(Properties{});
    props["app_version"] = std::string(kVersion);
    {
        auto guard = co_await m_session_mutex.lock();
        if (m_session) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(m_clock() - m_session->start_time)
                    .count();
            props["session_id"] = m_session->session_id;
            props["session_duration"] = std::to_string(seconds);
        }
    }
    auto sent = co_await send(name, std::move(*user), std::move(props));
    if (!sent) logging::warn(kModule, "Failed to track event {}: {}", name, sent.error());
}

runtime::Task<bool> AnalyticsClient::is_session_active() {
    auto guard = co_await m_session_mutex.lock();
    co_return m_session.has_value();
}

runtime::Task<void> AnalyticsClient::track_daily_active_user() {
    std::optional<std::string> user;
    {
        auto guard = co_await m_user_mutex.lock();
        user = m_user_id;
    }
    if (!user) {
        logging::warn(kModule, "Attempted to track daily active user before user identification");
        co_return;
    }
    const auto now = m_clock();
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date{day};
    Properties properties{{"user_id", *user},
                          {"date", fmt::format("{:04}-{:02}-{:02}", int(date.year()),
                                               unsigned(date.month()), unsigned(date.day()))},
                          {"timestamp", time_text(now)}};
    co_await track_event(std::string("daily_active_user"), std::move(properties));
}

}  // namespace analytics
