#include "net/websocket.h"

#include <functional>
#include <thread>

#include <fmt/core.h>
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

namespace net::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Connected = std::expected<std::shared_ptr<Socket>, ConnectError>;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Address {
    bool secure = false;
    std::string host;         // without brackets
    std::string host_header;  // host[:port] as written
    std::string port;
    std::string target;  // path and query
};

// Errors say what is wrong, never the address itself (its query may hold credentials).
std::expected<Address, ConnectError> parse_address(std::string_view url) {
    auto bad = [](const char* cause) {
        return std::unexpected(ConnectError{ConnectError::Kind::BadAddress, cause, 0});
    };
    Address out;
    std::string_view rest;
    if (url.starts_with("wss://")) {
        out.secure = true;
        rest = url.substr(6);
    } else if (url.starts_with("ws://")) {
        rest = url.substr(5);
    } else {
        return std::unexpected(ConnectError{ConnectError::Kind::BadScheme,
                                            "the address must begin with ws:// or wss://", 0});
    }
    auto slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
    if (authority.find('@') != std::string_view::npos)
        return bad("user information in the address is not supported");
    out.host_header = std::string(authority);
    std::string_view port;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return bad("unclosed IPv6 host");
        out.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return bad("invalid host");
            port = after.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (out.host.empty()) return bad("the address has no host");
    if (!port.empty()) {
        for (char c : port)
            if (c < '0' || c > '9') return bad("invalid port");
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
class Connection final : public Socket {
public:
    template <class... Args>
    explicit Connection(std::unique_ptr<ssl::context> tls, Args&&... args)
        : m_tls(std::move(tls)), m_ws(std::forward<Args>(args)...) {}

    websocket::stream<Stream>& stream() { return m_ws; }
    void set_status(unsigned status) { m_status = status; }
    unsigned upgrade_status() const override { return m_status; }

    asio::awaitable<Incoming> read() override {
        while (true) {
            m_buffer.clear();
            auto [ec, size] = co_await m_ws.async_read(m_buffer, kTuple);
            if (ec == websocket::error::closed) {
                const auto& reason = m_ws.reason();
                co_return Incoming{Incoming::Kind::Close, std::string(reason.reason.c_str()),
                                   static_cast<std::uint16_t>(reason.code)};
            }
            if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
                ec == ssl::error::stream_truncated)
                co_return Incoming{Incoming::Kind::End, {}, 0};
            if (ec) co_return Incoming{Incoming::Kind::Error, ec.message(), 0};
            if (!m_ws.got_text()) continue;
            co_return Incoming{Incoming::Kind::Text, beast::buffers_to_string(m_buffer.data()), 0};
        }
    }

    asio::awaitable<Result<void>> send_text(std::string_view text) override {
        m_ws.text(true);
        auto [ec, size] = co_await m_ws.async_write(asio::buffer(text.data(), text.size()), kTuple);
        if (ec) co_return error(ec.message());
        co_return Result<void>{};
    }

    asio::awaitable<Result<void>> send_binary(std::span<const std::uint8_t> data) override {
        m_ws.binary(true);
        auto [ec, size] = co_await m_ws.async_write(asio::buffer(data.data(), data.size()), kTuple);
        if (ec) co_return error(ec.message());
        co_return Result<void>{};
    }

    asio::awaitable<void> close() override {
        auto [ec] = co_await m_ws.async_close(websocket::close_code::normal, kTuple);
        (void)ec;
    }

    void abort() override {
        boost::system::error_code ec;
        beast::get_lowest_layer(m_ws).socket().close(ec);
    }

private:
    std::unique_ptr<ssl::context> m_tls;  // declared first: outlives the stream
    websocket::stream<Stream> m_ws;
    beast::flat_buffer m_buffer;
    unsigned m_status = 0;
};

using Plain = Connection<beast::tcp_stream>;
using Tls = Connection<ssl::stream<beast::tcp_stream>>;

// Shared by an attempt and its time limit; the limit closes whatever is open.
struct Attempt {
    explicit Attempt(const asio::any_io_executor& executor) : resolver(executor), timer(executor) {}
    tcp::resolver resolver;
    asio::steady_timer timer;
    std::function<void()> close_socket;
    bool timed_out = false;
    bool finished = false;
};

template <class Conn>
asio::awaitable<std::expected<void, ConnectError>> open(Conn& connection, const Address& address,
                                                        std::shared_ptr<Attempt> attempt) {
    auto fail = [&](std::string cause) -> std::expected<void, ConnectError> {
        if (attempt->timed_out)
            return std::unexpected(ConnectError{ConnectError::Kind::TimedOut, {}, 0});
        return std::unexpected(ConnectError{ConnectError::Kind::Failed, std::move(cause), 0});
    };
    auto [resolve_ec, endpoints] =
        co_await attempt->resolver.async_resolve(address.host, address.port, kTuple);
    if (resolve_ec) co_return fail(fmt::format("resolving host: {}", resolve_ec.message()));
    if (attempt->timed_out) co_return fail("timed out");
    auto& ws = connection.stream();
    auto& lowest = beast::get_lowest_layer(ws);
    attempt->close_socket = [&lowest] {
        boost::system::error_code ec;
        lowest.socket().close(ec);
    };
    auto [connect_ec, endpoint] = co_await lowest.async_connect(endpoints, kTuple);
    if (connect_ec) co_return fail(connect_ec.message());
    if constexpr (std::is_same_v<Conn, Tls>) {
        auto& tls = ws.next_layer();
        if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
            co_return fail("setting the TLS server name failed");
        tls.set_verify_mode(ssl::verify_peer);
        tls.set_verify_callback(ssl::host_name_verification(address.host));
        auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
        if (tls_ec) co_return fail(fmt::format("TLS handshake: {}", tls_ec.message()));
    }
    websocket::response_type response;
    auto [upgrade_ec] =
        co_await ws.async_handshake(response, address.host_header, address.target, kTuple);
    if (upgrade_ec) {
        if (attempt->timed_out) co_return fail("timed out");
        if (upgrade_ec == websocket::error::upgrade_declined)
            co_return std::unexpected(
                ConnectError{ConnectError::Kind::Refused, {}, response.result_int()});
        co_return fail(upgrade_ec.message());
    }
    if (attempt->timed_out) co_return fail("timed out");
    connection.set_status(response.result_int());
    co_return std::expected<void, ConnectError>{};
}

}  // namespace

asio::io_context& start_network_thread() {
    struct Network {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
        Network() {
            std::thread([this] { io.run(); }).detach();
        }
    };
    auto* network = new Network();  // never freed: see the header
    return network->io;
}

asio::awaitable<Connected> connect(std::string url, std::chrono::milliseconds limit) {
    auto address = parse_address(url);
    if (!address) co_return std::unexpected(std::move(address.error()));
    if (!address->secure && !is_loopback_host(address->host))
        co_return std::unexpected(ConnectError{ConnectError::Kind::NotTls, {}, 0});

    auto executor = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<Attempt>(executor);
    attempt->timer.expires_after(limit);
    attempt->timer.async_wait([attempt](const boost::system::error_code& ec) {
        if (ec || attempt->finished) return;
        attempt->timed_out = true;
        attempt->resolver.cancel();
        if (attempt->close_socket) attempt->close_socket();
    });
    std::shared_ptr<Socket> socket;
    std::expected<void, ConnectError> opened;
    if (address->secure) {
        auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
        boost::system::error_code ec;
        context->set_default_verify_paths(ec);
        auto* raw = context.get();
        auto tls = std::make_shared<Tls>(std::move(context), executor, *raw);
        if (ec) {
            opened = std::unexpected(
                ConnectError{ConnectError::Kind::Failed,
                             fmt::format("loading the system certificates: {}", ec.message()), 0});
        } else {
            opened = co_await open(*tls, *address, attempt);
        }
        socket = tls;
    } else {
        auto plain = std::make_shared<Plain>(nullptr, executor);
        opened = co_await open(*plain, *address, attempt);
        socket = plain;
    }
    attempt->finished = true;
    attempt->close_socket = nullptr;
    attempt->timer.cancel();
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return socket;
}

}  // namespace net::ws
