#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

// Blocking HTTP GET requests over libcurl, whole or streamed. Run them on the blocking pool
// (runtime::spawn_blocking), never on an executor thread.
// Thread-safety: any thread; each call uses its own transfer.
namespace net {

enum class Schemes {
    HttpOrHttps,          // either scheme, anywhere
    HttpsOrLoopbackHttp,  // https; plain http only to 127.0.0.0/8, ::1 or localhost
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user_agent;
    std::chrono::milliseconds timeout{0};  // the whole transfer; 0 is none
    Schemes schemes = Schemes::HttpOrHttps;
    std::chrono::milliseconds connect_timeout{0};  // connecting only; 0 is curl's default
    // Asked about once a second, also while the peer is silent (so callers can time out a
    // stalled body or cancel); false ends the transfer with "aborted by callback".
    std::function<bool()> keep_going{};
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The parts of a response known before its body.
struct ResponseHead {
    long status = 0;
    // From Content-Length; empty when absent or not a number.
    std::optional<std::uint64_t> content_length;
};

// "200 OK", "404 Not Found", "502 Bad Gateway"; the code alone for an unknown one.
std::string status_line(long status);

// The whole response, whatever its status. Errors: the transfer's failure text (no
// connection, time-out, an address that cannot be parsed or whose scheme is not allowed).
[[nodiscard]] Result<HttpResponse> get(const HttpRequest& request);

// Streams the body: `on_head` once before the first chunk, then `on_chunk` per received piece
// (return false to abort the transfer). Returns the status.
// Errors: as get(), and "aborted by callback" when `on_chunk` stopped it.
[[nodiscard]] Result<ResponseHead> get_streamed(
    const HttpRequest& request, const std::function<void(const ResponseHead&)>& on_head,
    const std::function<bool(std::string_view chunk)>& on_chunk);

}  // namespace net
