#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// One HTTP request to the backend on behalf of the interface, answering status and body; an
// HTTP error status is an ordinary answer. Requests go only to the configured backend's origin
// and share one connection cache.
// Thread-safety: any thread; blocking (call it on the blocking pool).
namespace cloud_proxy {

struct CloudRequest {
    std::string url;
    std::string method;                         // any letter case
    std::optional<std::string> body;            // sent unchanged
    std::string auth_token;                     // sent as the bearer credential, may be empty
    std::string api_key;                        // sent as x-api-key, may be empty
    std::optional<std::uint64_t> timeout_secs;  // whole request; absent: 120
};

struct CloudResponse {
    std::uint16_t status = 0;
    std::string body;
};

// The backend's origin ("https://host[:port]"): from the setting MURNAVEL_BACKEND_URL, else the
// placeholder the interface uses when unconfigured. Empty when the setting is not http(s).
std::string allowed_origin();

// The URL with everything after "?" written as "[redacted]" (the query may carry tokens).
std::string redact_query(std::string_view url);

// Errors: "Unsupported HTTP method: <METHOD>" (nothing sent or logged); "Cloud request failed:
// URL not allowed" for any URL off the backend's origin or not http(s); "Cloud request failed:
// invalid credential" for a token or key with a control character; "Cloud request failed:
// <cause>" when no response came (a time-out's cause contains "timed out", a redirect off the
// origin is refused); "Failed to read cloud response body: <cause>" when the body was cut off
// (not logged).
[[nodiscard]] Result<CloudResponse> cloud_request(const CloudRequest& request);

}  // namespace cloud_proxy
