/*
 * Adapts the shared net::ws socket to the cloud stream's WsConnection interface and opens it.
 * connect_ws builds the stream address from the config, connects within the given limit, logs the
 * upgrade status, and either wraps the socket in a Connection or returns an error text from
 * describe. Connection turns socket reads into Incoming values, send failures into messages, and
 * sends the terminate message before closing; network_context shares one network io_context.
 */
#include "cloud_streaming/ws_client.h"

#include <fmt/core.h>

#include "logging/log.h"
#include "net/websocket.h"

namespace cloud_streaming {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kModule = "cloud_streaming";
constexpr std::string_view kTimedOut =
    "WebSocket connect timed out after 10s — check if backend supports WS upgrades";
constexpr std::string_view kOpening = "opening cloud streaming WebSocket";

// Maps each failure kind to a readable message, e.g. Refused with status 403 gives "opening cloud
// streaming WebSocket: upgrade refused with HTTP status 403"; Failed falls through to the generic
// cause.
std::string describe(const net::ws::ConnectError& failure) {
    using Kind = net::ws::ConnectError::Kind;
    switch (failure.kind) {
        case Kind::BadScheme:
        case Kind::BadAddress:
            return fmt::format("building WS client request: {}", failure.cause);
        case Kind::NotTls:
            return fmt::format("{}: plain ws is allowed only to loopback; use wss", kOpening);
        case Kind::Refused:
            return fmt::format("{}: upgrade refused with HTTP status {}", kOpening, failure.status);
        case Kind::TimedOut:
            return std::string(kTimedOut);
        case Kind::Failed:
            break;
    }
    return fmt::format("{}: {}", kOpening, failure.cause);
}

// The stream's words over the shared socket.
class Connection final : public WsConnection {
public:
    explicit Connection(std::shared_ptr<net::ws::Socket> socket) : m_socket(std::move(socket)) {}

    asio::awaitable<Incoming> read() override {
        auto reading = m_socket->read();
        auto incoming = co_await std::move(reading);
        using Kind = net::ws::Incoming::Kind;
        // Only text yields true in the first field; close, error and end each become a message,
        // with an end reported as "upstream closed".
        switch (incoming.kind) {
            case Kind::Text:
                co_return Incoming{true, std::move(incoming.text), {}};
            case Kind::Close:
                // Logs the reason's length, not its contents.
                logging::info(kModule, "[cloud_streaming] close frame: code={} reason_bytes={}",
                              incoming.code, incoming.text.size());
                co_return Incoming{
                    false, {}, fmt::format("server closed connection (code {})", incoming.code)};
            case Kind::End:
                break;
            case Kind::Error:
                co_return Incoming{false, {}, fmt::format("ws recv: {}", incoming.text)};
        }
        co_return Incoming{false, {}, "upstream closed"};
    }

    asio::awaitable<std::optional<std::string>> send_binary(
        std::span<const std::uint8_t> frame) override {
        auto sending = m_socket->send_binary(frame);
        auto sent = co_await std::move(sending);
        if (!sent) co_return fmt::format("ws send failed: {}", sent.error());
        co_return std::nullopt;
    }

    asio::awaitable<void> terminate_and_close() override {
        // The terminate message's result is ignored, so the close is always attempted.
        auto sending = m_socket->send_text(kTerminateMessage);
        (void)co_await std::move(sending);
        auto closing = m_socket->close();
        co_await std::move(closing);
    }

    void abort() override { m_socket->abort(); }

private:
    std::shared_ptr<net::ws::Socket> m_socket;
};

}  // namespace

asio::io_context& network_context() {
    // A function-local static, so the network thread starts once, on first call, and every caller
    // shares the same io_context.
    static auto& io = net::ws::start_network_thread();
    return io;
}

asio::awaitable<Result<std::shared_ptr<WsConnection>>> connect_ws(CloudStreamingConfig config,
                                                                  std::chrono::milliseconds limit) {
    const std::string address = stream_address(config);
    // The address is logged only after passing through loggable_address.
    logging::info(kModule, "[cloud_streaming] connecting to {}", loggable_address(address));
    auto connecting = net::ws::connect(address, limit);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return error(describe(connected.error()));
    logging::info(kModule, "[cloud_streaming] WS handshake status={}",
                  (*connected)->upgrade_status());
    co_return std::shared_ptr<WsConnection>(std::make_shared<Connection>(std::move(*connected)));
}

}  // namespace cloud_streaming
