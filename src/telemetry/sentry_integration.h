#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "telemetry/event.h"

// Error reporting to the error-tracking service: the DSN, one live client at a time with its
// rate guard and breadcrumbs, and the envelope each reported event travels in.
// Thread-safety: a client is used from any thread; its state sits behind its own mutex.
namespace telemetry {

inline constexpr std::string_view kEnvironment = "production";
inline constexpr std::size_t kMaxBreadcrumbs = 100;

// "scheme://public_key@host[:port][/path]/project_id".
struct Dsn {
    std::string text;
    std::string scheme;
    std::string public_key;
    std::string host;  // with its port when one was given
    std::string path;  // "" or "/prefix"
    std::string project_id;

    [[nodiscard]] std::string envelope_url() const;
    [[nodiscard]] std::string auth_header() const;
};
// Errors: "invalid DSN: <why>".
[[nodiscard]] Result<Dsn> parse_dsn(std::string_view text);

// "error.generic", "feature.used", ...
[[nodiscard]] std::string_view reporting_name(TelemetryEventType type);

// "murnavel@1.5.19".
[[nodiscard]] std::string release_name();

// At most 3 events per key (its first 120 characters) and 50 in all, for one client's life.
class EventGuard {
public:
    [[nodiscard]] bool allow(std::string_view key);

private:
    std::map<std::string, std::uint32_t> m_counts;
    std::uint32_t m_total = 0;
};

struct Breadcrumb {
    std::string type = "default";
    std::string category;
    std::string message;
    std::map<std::string, std::string> data;
    TelemetrySeverity level = TelemetrySeverity::Info;
    UtcTime timestamp{};
};

// One error event as it goes into an envelope.
struct ReportedEvent {
    std::string event_id;  // 32 hex digits
    UtcTime timestamp{};
    std::string level;  // "error" or "fatal"
    std::string message;
    std::map<std::string, std::string> tags;
    std::map<std::string, std::string> extra;
    std::string user_id;
    std::optional<std::string> os_version;
    std::optional<std::string> architecture;
    std::vector<Breadcrumb> breadcrumbs;
};

// Header line, item header line and the event line, each ended by a newline.
[[nodiscard]] std::string build_envelope(const Dsn& dsn, const ReportedEvent& event,
                                         UtcTime sent_at);

// Sends one envelope; answers the status (0 with an error on a failed transfer).
using EnvelopeTransport = std::function<Result<long>(const Dsn& dsn, const std::string& body)>;
// POST to the DSN's envelope endpoint with its auth header, 30 s time-out, no redirects.
[[nodiscard]] EnvelopeTransport http_transport();

// One live client: its DSN, guard, scope breadcrumbs and the installation id as user id.
class ErrorClient {
public:
    ErrorClient(Dsn dsn, std::string installation_id, EnvelopeTransport transport);

    // Error and critical events are captured and sent; the rest become breadcrumbs.
    // Answers true when the ingest accepted the event (2xx) or it became a breadcrumb; false
    // when the guard dropped it or the send failed (the event stays queued).
    [[nodiscard]] bool report(const TelemetryEvent& event);

    [[nodiscard]] const Dsn& dsn() const { return m_dsn; }

private:
    Dsn m_dsn;
    std::string m_installation_id;
    EnvelopeTransport m_transport;
    std::mutex m_mutex;
    EventGuard m_guard;
    std::deque<Breadcrumb> m_breadcrumbs;
};

}  // namespace telemetry
