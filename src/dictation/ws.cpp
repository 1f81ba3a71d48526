#include "dictation/ws.h"

#include <fmt/core.h>

namespace dictation::ws {
namespace {

constexpr std::string_view kFailed = "dictation WS connect failed";

std::string describe(const net::ws::ConnectError& failure) {
    using Kind = net::ws::ConnectError::Kind;
    switch (failure.kind) {
        case Kind::BadScheme:
            return "building WS request: the backend address must begin with http(s):// or "
                   "ws(s)://";
        case Kind::BadAddress:
            return fmt::format("building WS request: {}", failure.cause);
        case Kind::NotTls:
            return fmt::format(
                "{}: the credentials are sent only over TLS (https) except to a loopback host",
                kFailed);
        case Kind::Refused:
            return fmt::format("{}: HTTP status {}", kFailed, failure.status);
        case Kind::TimedOut:
            return "dictation WS connect timed out after 10s";
        case Kind::Failed:
            break;
    }
    return fmt::format("{}: {}", kFailed, failure.cause);
}

}  // namespace

boost::asio::io_context& network_context() {
    static auto& io = net::ws::start_network_thread();
    return io;
}

boost::asio::awaitable<Result<std::shared_ptr<Socket>>> connect(std::string url,
                                                                std::chrono::milliseconds limit) {
    auto connecting = net::ws::connect(std::move(url), limit);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return error(describe(connected.error()));
    co_return std::move(*connected);
}

}  // namespace dictation::ws
