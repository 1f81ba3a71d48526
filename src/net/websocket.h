#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "result.h"

// A WebSocket client over Beast: ws: and wss: addresses (TLS checked against the system's
// certificates and the host name), one time limit for the whole handshake, text and binary
// messages, close frames with their code and reason. Plain ws: only to a loopback host, since
// the addresses carry credentials in their query. No error text names the address.
// Include only in .cpp files: it pulls in Asio.
// Thread-safety: a socket lives on the executor it was connected on; one reader and one
// writer at a time.
namespace net::ws {

// A new io_context running on a detached thread of its own, kept to process end (tasks may
// still run when statics are destroyed).
boost::asio::io_context& start_network_thread();

struct Incoming {
    enum class Kind { Text, End, Error, Close } kind = Kind::End;
    std::string text;        // Text: the message; Error: the error text; Close: the reason
    std::uint16_t code = 0;  // Close only; 0 when the close frame had no body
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
    // The closing handshake with code 1000; errors are ignored.
    virtual boost::asio::awaitable<void> close() = 0;
    // Closes the connection at once without a handshake (a pending read ends).
    virtual void abort() = 0;
    // The HTTP status of the accepted upgrade (101).
    virtual unsigned upgrade_status() const = 0;
};

struct ConnectError {
    enum class Kind {
        BadScheme,   // neither ws:// nor wss://
        BadAddress,  // `cause` says what is wrong
        NotTls,      // plain ws: to a host that is not loopback
        Refused,     // the upgrade was answered with `status`
        TimedOut,    // the limit passed
        Failed,      // `cause`: resolving, connecting, TLS or the upgrade
    } kind = Kind::Failed;
    std::string cause;
    unsigned status = 0;
};

// TCP, TLS for wss: and the upgrade within `limit`, on the calling coroutine's executor.
boost::asio::awaitable<std::expected<std::shared_ptr<Socket>, ConnectError>> connect(
    std::string url, std::chrono::milliseconds limit);

}  // namespace net::ws
