#include "transport/server.h"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "logging/log.h"
#include "transport/access.h"
#include "transport/assets.h"
#include "transport/detail/server_impl.h"

namespace transport {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Response = http::response<http::string_body>;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 512u * 1024 * 1024;  // audio and image arrays travel as JSON

Response plain(const detail::Request& request, http::status status, std::string body,
               std::string_view type = "text/plain; charset=utf-8") {
    Response response{status, request.version()};
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::move(body);
    return response;
}

Response serve_asset(const Server::Impl& server, const detail::Request& request) {
    auto path = percent_decode(target_path(request.target()));
    auto asset = server.options.assets->find(path);
    // Interface routes ("/settings") are served the page; files that do not exist are 404.
    if (!asset && path.find('.', path.rfind('/') + 1) == std::string::npos) {
        asset = server.options.assets->find("/index.html");
    }
    if (!asset) return plain(request, http::status::not_found, "not found");

    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, asset->mime);
    response.set(http::field::vary, "Accept-Encoding");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy", server.options.content_security_policy);
    response.set(http::field::cache_control,
                 asset->path == "/index.html" ? "no-store" : "public, max-age=31536000, immutable");
    if (accepts_brotli(request[http::field::accept_encoding])) {
        response.set(http::field::content_encoding, "br");
        response.body().assign(reinterpret_cast<const char*>(asset->brotli.data()), asset->brotli.size());
    } else {
        auto decoded = brotli_decode(asset->brotli);
        if (!decoded) return plain(request, http::status::internal_server_error, decoded.error());
        response.body() = std::move(*decoded);
    }
    return response;
}

// Answers a command call once: later answers are dropped, and a call whose responder is
// dropped unanswered is rejected rather than left hanging.
struct PendingCall {
    explicit PendingCall(asio::any_io_executor executor) : timer(executor) {
        timer.expires_at(asio::steady_timer::time_point::max());
    }
    asio::steady_timer timer;
    std::optional<ipc::Reply> reply;
};

class Answer {
public:
    Answer(std::shared_ptr<PendingCall> pending, asio::any_io_executor executor)
        : m_pending(std::move(pending)), m_executor(std::move(executor)) {}
    ~Answer() { give(ipc::reject("command ended without an answer")); }
    void give(ipc::Reply reply) {
        if (m_answered.exchange(true)) return;
        asio::post(m_executor, [pending = m_pending, reply = std::move(reply)]() mutable {
            pending->reply = std::move(reply);
            pending->timer.cancel();
        });
    }

private:
    std::shared_ptr<PendingCall> m_pending;
    asio::any_io_executor m_executor;
    std::atomic<bool> m_answered{false};
};

asio::awaitable<Response> serve_call(Server::Impl& server, const detail::Request& request) {
    if (request.method() != http::verb::post) {
        co_return plain(request, http::status::method_not_allowed, "use POST");
    }
    auto path = target_path(request.target());
    ipc::Call call;
    call.command = percent_decode(path.substr(std::string_view("/ipc/").size()));
    auto window = request["X-Murnavel-Window"];
    call.window = window.empty() ? "main" : std::string(window);
    auto type = request[http::field::content_type];
    if (type.starts_with("application/octet-stream")) {
        call.args = nullptr;  // a raw byte body
    } else {
        const auto& body = request.body();
        // Strict: a repeated key or an absurd nesting depth is refused, not guessed at. The
        // refusal is the dispatcher's, after the command is looked up; the body is read here
        // so that a large one never ties up the main thread.
        auto parsed = body.empty() ? Result<nlohmann::json>(nlohmann::json::object())
                                   : json::parse_strict(body);
        if (parsed) {
            call.args = std::make_shared<const nlohmann::json>(std::move(*parsed));
        } else {
            call.args_error = std::move(parsed.error());
        }
    }
    auto executor = co_await asio::this_coro::executor;
    auto pending = std::make_shared<PendingCall>(executor);
    auto answer = std::make_shared<Answer>(pending, executor);
    call.respond = [answer](ipc::Reply reply) { answer->give(std::move(reply)); };
    answer.reset();
    server.options.on_call(std::move(call));
    while (!pending->reply) co_await pending->timer.async_wait(kTuple);

    auto status = pending->reply->ok ? http::status::ok : http::status::bad_request;
    co_return plain(request, status, std::move(pending->reply->json), "application/json");
}

Response redirect_with_cookie(const Server::Impl& server, const detail::Request& request) {
    Response response{http::status::see_other, request.version()};
    response.set(http::field::location, "/");
    response.set(http::field::set_cookie,
                 fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kSessionCookie,
                             server.options.token));
    response.set(http::field::cache_control, "no-store");
    return response;
}

Verdict verdict_for(const Server::Impl& server, const detail::Request& request) {
    RequestFacts facts;
    facts.target = request.target();
    facts.host = request[http::field::host];
    if (request.find(http::field::origin) != request.end()) facts.origin = request[http::field::origin];
    facts.cookie = request[http::field::cookie];
    facts.authorization = request[http::field::authorization];
    return check_request(facts, server.port, server.options.token);
}

asio::awaitable<void> http_session(Server::Impl& server, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (!server.stopped) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (read_error) break;
        auto& request = parser.get();
        auto verdict = verdict_for(server, request);
        auto path = target_path(request.target());

        if (beast::websocket::is_upgrade(request) && verdict == Verdict::Allow && path == "/events") {
            auto label = query_parameter(request.target(), "window").value_or("main");
            co_await detail::run_websocket(server, stream.release_socket(), parser.release(), label);
            co_return;
        }

        Response response;
        switch (verdict) {
            case Verdict::Forbidden: response = plain(request, http::status::forbidden, "forbidden"); break;
            case Verdict::Unauthorized:
                response = plain(request, http::status::unauthorized, "unauthorized");
                break;
            case Verdict::SetCookieAndRedirect: response = redirect_with_cookie(server, request); break;
            case Verdict::Allow:
                if (path.starts_with("/ipc/")) {
                    response = co_await serve_call(server, request);
                } else if (request.method() == http::verb::get || request.method() == http::verb::head) {
                    auto document = server.options.documents.find(path);
                    response = document != server.options.documents.end()
                                   ? plain(request, http::status::ok, document->second, "application/json")
                                   : serve_asset(server, request);
                } else {
                    response = plain(request, http::status::method_not_allowed, "method not allowed");
                }
                break;
        }
        bool keep_alive = request.keep_alive() && verdict == Verdict::Allow;
        response.keep_alive(keep_alive);
        response.prepare_payload();
        auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
        if (write_error || !keep_alive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(Server::Impl& server) {
    while (!server.stopped) {
        auto [error, socket] = co_await server.acceptor.async_accept(kTuple);
        if (error) {
            if (server.stopped) break;
            continue;
        }
        auto strand = asio::make_strand(server.io);
        asio::co_spawn(strand, http_session(server, std::move(socket)), asio::detached);
    }
}

}  // namespace

std::string make_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness: nothing is safe
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server() { stop(); }

Result<std::unique_ptr<Server>> Server::start(ServerOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return error(fmt::format("bind 127.0.0.1:{}: {}", impl->options.port, ec.message()));
    impl->port = impl->acceptor.local_endpoint().port();

    asio::co_spawn(impl->io, accept_loop(*impl), asio::detached);
    for (unsigned i = 0; i < std::max(1u, impl->options.threads); ++i) {
        impl->threads.emplace_back([io = &impl->io] { io->run(); });
    }
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return m_impl->port; }

std::string Server::launch_address() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", m_impl->port, m_impl->options.token);
}

void Server::stop() {
    if (!m_impl || m_impl->stopped.exchange(true)) return;
    {
        std::lock_guard lock(m_impl->windows_mutex);
        for (const auto* window : m_impl->windows) m_impl->options.events->remove_window(window);
        m_impl->windows.clear();
    }
    asio::post(m_impl->io, [impl = m_impl.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    m_impl->io.stop();
    for (auto& thread : m_impl->threads) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace transport
