#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "runtime/sync.h"
#include "runtime/task.h"

// Product analytics: named usage events with text properties, sent one request each to the
// analytics service's capture endpoint the moment they are tracked. No queue, no file, no
// retry. Thread-safety: a client is shared by every task; its two slots have their own locks.
namespace analytics {

using Properties = std::map<std::string, std::string>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct AnalyticsConfig {
    std::string api_key;
    std::optional<std::string> host;  // an https origin; the service's default when absent
    bool enabled = true;

    // MURNAVEL_ANALYTICS_KEY (empty by default: an inert client) and MURNAVEL_ANALYTICS_HOST.
    [[nodiscard]] static AnalyticsConfig from_settings();
};

inline constexpr std::string_view kDefaultHost = "https://us.i.posthog.com";
inline constexpr std::string_view kCapturePath = "/i/v0/e/";

struct UserSession {
    std::string session_id;  // "session_" and a UUID
    std::chrono::system_clock::time_point start_time;
};

// Delivers one capture request body to `url`; an error only when it could not be delivered.
using CaptureTransport =
    std::function<Result<void>(const std::string& url, const std::string& body)>;
// POST with the JSON content type, 30 s time-out; https, or plain http to loopback only.
[[nodiscard]] CaptureTransport http_capture_transport();

// The shortest text that reads back to the same number ("125.5", "120").
[[nodiscard]] std::string number_text(double value);
// RFC 3339 in UTC.
[[nodiscard]] std::string time_text(std::chrono::system_clock::time_point time);

class AnalyticsClient {
public:
    // Connected when enabled, the key is set and the host is a valid origin; else inert.
    explicit AnalyticsClient(AnalyticsConfig config,
                             CaptureTransport transport = http_capture_transport(),
                             Clock clock = std::chrono::system_clock::now);

    [[nodiscard]] const AnalyticsConfig& config() const { return m_config; }
    [[nodiscard]] bool connected() const { return m_connected; }

    runtime::Task<void> identify(std::string user_id, std::optional<Properties> properties);
    [[nodiscard]] runtime::Task<std::string> start_session(std::string user_id);
    runtime::Task<void> end_session();
    runtime::Task<void> track_event(std::string name, std::optional<Properties> properties);
    [[nodiscard]] runtime::Task<bool> is_session_active();
    runtime::Task<void> track_daily_active_user();

private:
    // Sends one event on the blocking pool; the delivery error, if any.
    runtime::Task<Result<void>> send(std::string name, std::string distinct_id,
                                     Properties properties);

    AnalyticsConfig m_config;
    bool m_connected = false;
    std::string m_capture_url;
    CaptureTransport m_transport;
    Clock m_clock;
    runtime::AsyncMutex m_user_mutex{"analytics user"};
    std::optional<std::string> m_user_id;
    runtime::AsyncMutex m_session_mutex{"analytics session"};
    std::optional<UserSession> m_session;
};

}  // namespace analytics
