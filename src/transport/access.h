#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Who may talk to the loopback server: the checks on each request's Host, Origin and
// credentials. Pure functions, so they are tested without sockets.
namespace transport {

struct RequestFacts {
    std::string_view target;  // "/ipc/foo?x=1"
    std::string_view host;    // Host header
    std::optional<std::string_view> origin;
    std::string_view cookie;         // Cookie header ("" when none)
    std::string_view authorization;  // Authorization header ("" when none)
};

enum class Verdict {
    Allow,
    SetCookieAndRedirect,  // the launch address with the right token: set the session cookie
    Unauthorized,          // 401
    Forbidden,             // 403: foreign Host or Origin
};

inline constexpr std::string_view kSessionCookie = "murnavel_session";

Verdict check_request(const RequestFacts& request, std::uint16_t port, std::string_view token);

// The value of `name` in a query string or Cookie header; empty when absent.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);
std::string percent_decode(std::string_view text);
// The path of a target without its query ("/ipc/a%7Cb?x" -> "/ipc/a%7Cb").
std::string_view target_path(std::string_view target);

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace transport
