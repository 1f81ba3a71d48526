#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "result.h"

// The dictation stream's WebSocket client (Beast; OpenSSL with the system store for wss:).
// Include only in this module's .cpp files: it pulls in Asio.
// Thread-safety: a socket lives on the module's network thread; one reader and one writer.
namespace dictation::ws {

// The module's network thread, started on first use and kept to process end.
boost::asio::io_context& network_context();

struct Incoming {
    enum class Kind { Text, End, Error, Close } kind = Kind::End;
    std::string text;        // Text: the message; Error: the error text; Close: the reason
    std::uint16_t code = 0;  // Close only; 1006 for a close frame without a body
};

class Socket {
public:
    virtual ~Socket() = default;
    // The next text message (binary, ping and pong skipped) or the end.
    virtual boost::asio::awaitable<Incoming> read() = 0;
    // Errors: the stream's error text.
    virtual boost::asio::awaitable<Result<void>> send_text(std::string_view text) = 0;
    virtual boost::asio::awaitable<Result<void>> send_binary(
        std::span<const std::uint8_t> data) = 0;
    // A close frame; errors are ignored.
    virtual boost::asio::awaitable<void> close() = 0;
    // Closes the connection at once without a handshake.
    virtual void abort() = 0;
    virtual unsigned upgrade_status() const = 0;
};

// TCP, TLS for wss: and the upgrade within `limit`. Plain ws: only to a loopback host.
// Errors: "building WS request: …", "dictation WS connect timed out after 10s",
// "dictation WS connect failed: …" (an HTTP status when refused). No text names the URL.
boost::asio::awaitable<Result<std::shared_ptr<Socket>>> connect(std::string url,
                                                                std::chrono::milliseconds limit);

}  // namespace dictation::ws
