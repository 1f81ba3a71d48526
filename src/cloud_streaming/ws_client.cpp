#include "cloud_streaming/ws_client.h"

#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "logging/log.h"

namespace cloud_streaming {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::string_view kModule = "cloud_streaming";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kTimedOut =
    "WebSocket connect timed out after 10s — check if backend supports WS upgrades";
constexpr std::string_view kOpening = "opening cloud streaming WebSocket";

struct WsAddress {
    bool secure = false;
    std::string host;         // without brackets
    std::string host_header;  // host[:port] as written
    std::string port;
    std::string target;  // path and query
};

// Errors name what is wrong, never the address itself.
Result<WsAddress> parse_address(std::string_view address) {
    WsAddress out;
    std::string_view rest;
    if (address.starts_with("wss://")) {
        out.secure = true;
        rest = address.substr(6);
    } else if (address.starts_with("ws://")) {
        rest = address.substr(5);
    } else {
        return error(std::string("the address must begin with ws:// or wss://"));
    }
    auto slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
    if (authority.find('@') != std::string_view::npos)
        return error(std::string("user information in the address is not supported"));
    out.host_header = std::string(authority);
    std::string_view port;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return error(std::string("unclosed IPv6 host"));
        out.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return error(std::string("invalid host"));
            port = after.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (out.host.empty()) return error(std::string("the address has no host"));
    if (!port.empty()) {
        for (char c : port)
            if (c < '0' || c > '9') return error(std::string("invalid port"));
        out.port = std::string(port);
    } else {
        out.port = out.secure ? "443" : "80";
    }
    return out;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

template <class Stream>
class Connection final : public WsConnection {
public:
    template <class... Args>
    explicit Connection(Args&&... args) : m_ws(std::forward<Args>(args)...) {}

    websocket::stream<Stream>& ws() { return m_ws; }

    asio::awaitable<Incoming> read() override {
        while (true) {
            m_buffer.clear();
            auto [ec, size] = co_await m_ws.async_read(m_buffer, kTuple);
            if (ec == websocket::error::closed) {
                const auto& reason = m_ws.reason();
                logging::info(kModule, "[cloud_streaming] close frame: code={} reason_bytes={}",
                              static_cast<unsigned>(reason.code), reason.reason.size());
                co_return Incoming{false,
                                   {},
                                   fmt::format("server closed connection (code {})",
                                               static_cast<unsigned>(reason.code))};
            }
            if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
                ec == ssl::error::stream_truncated)
                co_return Incoming{false, {}, "upstream closed"};
            if (ec) co_return Incoming{false, {}, fmt::format("ws recv: {}", ec.message())};
            if (!m_ws.got_text()) continue;
            co_return Incoming{true, beast::buffers_to_string(m_buffer.data()), {}};
        }
    }

    asio::awaitable<std::optional<std::string>> send_binary(
        std::span<const std::uint8_t> frame) override {
        m_ws.binary(true);
        auto [ec, size] =
            co_await m_ws.async_write(asio::buffer(frame.data(), frame.size()), kTuple);
        if (ec) co_return fmt::format("ws send failed: {}", ec.message());
        co_return std::nullopt;
    }

    asio::awaitable<void> terminate_and_close() override {
        m_ws.text(true);
        auto [ec, size] = co_await m_ws.async_write(
            asio::buffer(kTerminateMessage.data(), kTerminateMessage.size()), kTuple);
        (void)ec;
        auto [close_ec] = co_await m_ws.async_close(websocket::close_code::normal, kTuple);
        (void)close_ec;
    }

    void abort() override {
        boost::system::error_code ec;
        beast::get_lowest_layer(m_ws).socket().close(ec);
    }

private:
    websocket::stream<Stream> m_ws;
    beast::flat_buffer m_buffer;
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<ssl::stream<beast::tcp_stream>>;

// Owns the TLS context for as long as its connection lives.
struct TlsHolder {
    explicit TlsHolder() : context(ssl::context::tls_client) {}
    ssl::context context;
};

// Shared by the attempt and its time limit; the limit closes whatever is open.
struct Attempt {
    explicit Attempt(const asio::any_io_executor& executor) : resolver(executor), timer(executor) {}
    tcp::resolver resolver;
    asio::steady_timer timer;
    std::function<void()> close_socket;
    bool timed_out = false;
    bool finished = false;
};

template <class Conn>
asio::awaitable<Result<void>> open(Conn& connection, const WsAddress& address,
                                   std::shared_ptr<Attempt> attempt, bool secure) {
    auto fail = [&](std::string cause) -> Result<void> {
        if (attempt->timed_out) return error(std::string(kTimedOut));
        return error(fmt::format("{}: {}", kOpening, cause));
    };
    auto [resolve_ec, endpoints] =
        co_await attempt->resolver.async_resolve(address.host, address.port, kTuple);
    if (resolve_ec) co_return fail(fmt::format("resolving host: {}", resolve_ec.message()));
    if (attempt->timed_out) co_return fail("timed out");
    auto& ws = connection.ws();
    auto& lowest = beast::get_lowest_layer(ws);
    attempt->close_socket = [&lowest] {
        boost::system::error_code ec;
        lowest.socket().close(ec);
    };
    auto [connect_ec, endpoint] = co_await lowest.async_connect(endpoints, kTuple);
    if (connect_ec) co_return fail(connect_ec.message());
    if constexpr (std::is_same_v<Conn, TlsConnection>) {
        if (secure) {
            auto& tls = ws.next_layer();
            if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
                co_return fail("setting the TLS server name failed");
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback(ssl::host_name_verification(address.host));
            auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
            if (tls_ec) co_return fail(fmt::format("TLS handshake: {}", tls_ec.message()));
        }
    }
    websocket::response_type response;
    auto [upgrade_ec] =
        co_await ws.async_handshake(response, address.host_header, address.target, kTuple);
    if (upgrade_ec) {
        if (upgrade_ec == websocket::error::upgrade_declined)
            co_return fail(
                fmt::format("upgrade refused with HTTP status {}", response.result_int()));
        co_return fail(upgrade_ec.message());
    }
    if (attempt->timed_out) co_return fail("timed out");
    logging::info(kModule, "[cloud_streaming] WS handshake status={}", response.result_int());
    co_return Result<void>{};
}

// A TLS connection with its context, which must outlive the stream.
class TlsOwnedConnection final : public WsConnection {
public:
    explicit TlsOwnedConnection(const asio::any_io_executor& executor)
        : m_holder(std::make_unique<TlsHolder>()), m_connection(executor, m_holder->context) {}
    TlsConnection& inner() { return m_connection; }
    ssl::context& context() { return m_holder->context; }
    asio::awaitable<Incoming> read() override { return m_connection.read(); }
    asio::awaitable<std::optional<std::string>> send_binary(
        std::span<const std::uint8_t> frame) override {
        return m_connection.send_binary(frame);
    }
    asio::awaitable<void> terminate_and_close() override {
        return m_connection.terminate_and_close();
    }
    void abort() override { m_connection.abort(); }

private:
    std::unique_ptr<TlsHolder>
        m_holder;  // declared first: built before, destroyed after the stream
    TlsConnection m_connection;
};

}  // namespace

asio::io_context& network_context() {
    struct Network {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
        Network() {
            std::thread([this] { io.run(); }).detach();
        }
    };
    static Network* network = new Network();  // kept to process end: tasks may still run
    return network->io;
}

asio::awaitable<Result<std::shared_ptr<WsConnection>>> connect_ws(CloudStreamingConfig config,
                                                                  std::chrono::milliseconds limit) {
    const std::string address_text = stream_address(config);
    logging::info(kModule, "[cloud_streaming] connecting to {}", loggable_address(address_text));
    auto address = parse_address(address_text);
    if (!address) co_return error(fmt::format("building WS client request: {}", address.error()));
    if (!address->secure && !is_loopback_host(address->host))
        co_return error(fmt::format("{}: plain ws is allowed only to loopback; use wss", kOpening));

    auto executor = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<Attempt>(executor);
    attempt->timer.expires_after(limit);
    attempt->timer.async_wait([attempt](const boost::system::error_code& ec) {
        if (ec || attempt->finished) return;
        attempt->timed_out = true;
        attempt->resolver.cancel();
        if (attempt->close_socket) attempt->close_socket();
    });
    std::shared_ptr<WsConnection> connection;
    Result<void> opened;
    if (address->secure) {
        auto tls = std::make_shared<TlsOwnedConnection>(executor);
        boost::system::error_code ec;
        tls->context().set_default_verify_paths(ec);
        if (ec) {
            opened = error(
                fmt::format("{}: loading the system certificates: {}", kOpening, ec.message()));
        } else {
            opened = co_await open(tls->inner(), *address, attempt, true);
        }
        connection = tls;
    } else {
        auto plain = std::make_shared<PlainConnection>(executor);
        opened = co_await open(*plain, *address, attempt, false);
        connection = plain;
    }
    attempt->finished = true;
    attempt->close_socket = nullptr;
    attempt->timer.cancel();
    if (!opened) co_return error(std::move(opened.error()));
    co_return connection;
}

}  // namespace cloud_streaming
