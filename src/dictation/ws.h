#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "net/websocket.h"
#include "result.h"

// The dictation stream's WebSocket: the shared client with this module's network thread and
// error texts. Include only in this module's .cpp files: it pulls in Asio.
// Thread-safety: a socket lives on the module's network thread; one reader and one writer.
namespace dictation::ws {

// The module's network thread, started on first use and kept to process end.
boost::asio::io_context& network_context();

using Socket = net::ws::Socket;
using Incoming = net::ws::Incoming;

// A close frame's code; 1006 ("abnormal closure") for one without a body.
inline std::uint16_t close_code(const Incoming& incoming) {
    return incoming.code ? incoming.code : 1006;
}

// TCP, TLS for wss: and the upgrade within `limit`. Plain ws: only to a loopback host.
// Errors: "building WS request: …", "dictation WS connect timed out after 10s",
// "dictation WS connect failed: …" (an HTTP status when refused). No text names the URL.
boost::asio::awaitable<Result<std::shared_ptr<Socket>>> connect(std::string url,
                                                                std::chrono::milliseconds limit);

}  // namespace dictation::ws
