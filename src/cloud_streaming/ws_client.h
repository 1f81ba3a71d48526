#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "cloud_streaming/protocol.h"
#include "result.h"

// The WebSocket client of the cloud stream (Beast; OpenSSL for wss: against the system store).
// Include only in this module's .cpp files: it pulls in Asio.
// Thread-safety: every connection lives on the module's network thread (network_context());
// one task reads it and one task writes it.
namespace cloud_streaming {

// The module's own network thread, started on first use and kept to process end.
boost::asio::io_context& network_context();

// What one read gave: a text message, or the end of the connection with its failure text.
struct Incoming {
    bool is_text = false;
    std::string text;     // the message, when is_text
    std::string failure;  // "server closed connection (code N)", "upstream closed", "ws recv: …"
};

class WsConnection {
public:
    virtual ~WsConnection() = default;
    // The next text message (binary, ping and pong are skipped) or the end.
    virtual boost::asio::awaitable<Incoming> read() = 0;
    // Sends one binary frame; the failure text "ws send failed: …" when it fails.
    virtual boost::asio::awaitable<std::optional<std::string>> send_binary(
        std::span<const std::uint8_t> frame) = 0;
    // The termination message, then the closing handshake; failures are ignored.
    virtual boost::asio::awaitable<void> terminate_and_close() = 0;
    // Closes the socket at once (a pending read ends).
    virtual void abort() = 0;
};

// Opens one connection to the stream address of `config`, TCP, TLS and upgrade within `limit`.
// Errors: "building WS client request: …", "opening cloud streaming WebSocket: …" (a refused
// upgrade names its HTTP status), "WebSocket connect timed out after 10s — check if backend
// supports WS upgrades". No text carries the address's query.
boost::asio::awaitable<Result<std::shared_ptr<WsConnection>>> connect_ws(
    CloudStreamingConfig config, std::chrono::milliseconds limit);

}  // namespace cloud_streaming
