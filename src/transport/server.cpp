/*
 * Runs a loopback HTTP server whose accept loop, on the first event loop, hands sockets to the
 * loops in turn and registers each one with the connection cap. Each HttpSession reads one request
 * header at a time and checks access and length before reading any body. It then hands the request
 * to the event socket, a command call, a JSON document or an embedded asset. A command call is
 * passed to on_call, and the session waits on a timer until an Answer posts the reply back to the
 * connection's own loop. stop() takes windows off the event bus, stops and joins the loop threads,
 * ends the lifeline so that later answers are dropped, and then closes the port and the parser
 * pool.
 */
#include "transport/server.h"

#include <array>
#include <optional>
#include <shared_mutex>

#include <openssl/rand.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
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

// Operations complete with an (error, result) tuple rather than throwing, so each read, write and
// wait checks its own error.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A body past this is parsed on the parser thread rather than on its connection's loop.
constexpr std::size_t kLoopParseBytes = 256u * 1024;

// Every plain answer is marked no-store and nosniff, and is UTF-8 text unless a type is given.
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
        // For "/settings", rfind('/') is 0 and no '.' follows index 1, so the page is served; for
        // a missing "/app.js" a '.' is found, so it stays unfound and gets a 404.
        asset = server.options.assets->find("/index.html");
    }
    if (!asset) return plain(request, http::status::not_found, "not found");

    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, asset->mime);
    response.set(http::field::vary, "Accept-Encoding");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Content-Security-Policy", server.options.content_security_policy);
    // Only the entry page is uncached; any other asset may be kept for a year without
    // revalidation.
    response.set(http::field::cache_control,
                 asset->path == "/index.html" ? "no-store" : "public, max-age=31536000, immutable");
    // Assets are stored compressed: a client that takes br gets the stored bytes as they are, and
    // any other client gets them decoded per request, with a decode failure answered as a 500.
    if (accepts_brotli(request[http::field::accept_encoding])) {
        response.set(http::field::content_encoding, "br");
        response.body().assign(reinterpret_cast<const char*>(asset->brotli.data()),
                               asset->brotli.size());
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
    // The timer never expires on its own; it only serves as a wake-up, which the posted reply
    // cancels.
    explicit PendingCall(asio::any_io_executor executor) : timer(executor) {
        timer.expires_at(asio::steady_timer::time_point::max());
    }
    asio::steady_timer timer;
    std::optional<ipc::Reply> reply;
};

// Holds the call's shared state, the executor of the connection's loop and the lifeline that says
// whether that loop still runs.
class Answer {
public:
    Answer(std::shared_ptr<PendingCall> pending, asio::any_io_executor executor,
           std::shared_ptr<ipc::Lifeline> loops_alive)
        : m_pending(std::move(pending)),
          m_executor(std::move(executor)),
          m_loops_alive(std::move(loops_alive)) {}
    // When no answer was given, the call is rejected; after a real answer, the once-only check
    // makes this do nothing.
    ~Answer() { give(ipc::reject("command ended without an answer")); }
    // From any thread, also after the server is gone (a command that outlives it).
    void give(ipc::Reply reply) {
        // The first give wins, even when two threads race, because the flag is swapped atomically.
        if (m_answered.exchange(true)) return;
        // Checked under the lifeline's shared lock: once the loops have ended, the reply is
        // dropped rather than posted to a stopped io_context.
        std::shared_lock alive(m_loops_alive->mutex);
        if (!m_loops_alive->alive) return;
        // The reply is stored and the timer cancelled on the connection's own loop, the thread
        // that waits in serve_call, so the PendingCall needs no lock.
        asio::post(m_executor, [pending = m_pending, reply = std::move(reply)]() mutable {
            pending->reply = std::move(reply);
            pending->timer.cancel();
        });
    }

private:
    std::shared_ptr<PendingCall> m_pending;
    asio::any_io_executor m_executor;
    std::shared_ptr<ipc::Lifeline> m_loops_alive;
    std::atomic<bool> m_answered{false};
};

// The caller routes only targets under "/ipc/" here, so the substring taken below always exists.
asio::awaitable<Response> serve_call(Server::Impl& server, const detail::Request& request) {
    if (request.method() != http::verb::post) {
        co_return plain(request, http::status::method_not_allowed, "use POST");
    }
    auto path = target_path(request.target());
    ipc::Call call;
    // The command is the rest of the path, percent-decoded: "/ipc/open%20file" gives "open file".
    call.command = percent_decode(path.substr(std::string_view("/ipc/").size()));
    auto window = request["X-Murnavel-Window"];
    // Without the window header, the call is taken as coming from the "main" window.
    call.window = window.empty() ? "main" : std::string(window);
    auto type = request[http::field::content_type];
    if (type.starts_with("application/octet-stream")) {
        call.args = nullptr;  // a raw byte body
    } else {
        const auto& body = request.body();
        // Strict: a repeated key or an absurd nesting depth is refused, not guessed at. The
        // refusal is the dispatcher's, after the command is looked up; the body is read here
        // so that a large one never ties up the main thread.
        Result<nlohmann::json> parsed = nlohmann::json::object();
        // Over 256 KiB the body is parsed on the single parser thread, and the coroutine resumes
        // on its own loop afterwards; the body is taken by reference, since the request lives in
        // the session's parser until this returns.
        if (body.size() > kLoopParseBytes) {
            parsed = co_await asio::co_spawn(
                server.parser,
                [&body]() -> asio::awaitable<Result<nlohmann::json>> {
                    co_return json::parse_strict(body);
                },
                asio::use_awaitable);
        } else if (!body.empty()) {
            // An empty body leaves args as an empty JSON object rather than an error.
            parsed = json::parse_strict(body);
        }
        if (parsed) {
            call.args = std::make_shared<const nlohmann::json>(std::move(*parsed));
            // Only when keeps_text says so for this command is the raw body kept next to the
            // parsed JSON.
            if (server.options.keeps_text && server.options.keeps_text(call.command))
                call.text = std::make_shared<const std::string>(body);
        } else {
            call.args_error = std::move(parsed.error());
        }
    }
    auto executor = co_await asio::this_coro::executor;
    auto pending = std::make_shared<PendingCall>(executor);
    auto answer = std::make_shared<Answer>(pending, executor, server.loops_alive);
    call.respond = [answer](ipc::Reply reply) { answer->give(std::move(reply)); };
    // The respond closure is now the Answer's only owner, so if on_call drops the call unanswered,
    // the Answer's destructor rejects it and the wait below ends.
    answer.reset();
    // on_call may answer at once or later from any thread; the wait that follows sleeps on the
    // timer until the posted reply is set, and it has no time limit.
    server.options.on_call(std::move(call));
    while (!pending->reply) co_await pending->timer.async_wait(kTuple);

    // A reply that is not ok becomes a 400, with the reply's JSON as the body either way.
    auto status = pending->reply->ok ? http::status::ok : http::status::bad_request;
    co_return plain(request, status, std::move(pending->reply->json), "application/json");
}

// Used for any verdict other than Allow, Forbidden and Unauthorized: it sets the session cookie to
// the token and sends the client to "/" with a 303.
Response redirect_with_cookie(const Server::Impl& server, const detail::Request& request) {
    Response response{http::status::see_other, request.version()};
    response.set(http::field::location, "/");
    response.set(http::field::set_cookie, fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/",
                                                      kSessionCookie, server.options.token));
    response.set(http::field::cache_control, "no-store");
    return response;
}

// The port checked against is the one actually bound (set in start), not the configured one, which
// may be 0.
Verdict verdict_for(const Server::Impl& server, const detail::Request& request) {
    RequestFacts facts;
    facts.target = request.target();
    facts.host = request[http::field::host];
    // Origin is taken only when the header exists.
    if (request.find(http::field::origin) != request.end())
        facts.origin = request[http::field::origin];
    facts.cookie = request[http::field::cookie];
    facts.authorization = request[http::field::authorization];
    return check_request(facts, server.port, server.options.token);
}

// The status for a request the parser refused; nothing for a connection that merely ended or
// timed out (nobody is there to read an answer).
std::optional<http::status> status_for_read_error(const beast::error_code& error) {
    // An ended, reset, timed-out or aborted read gets no answer.
    if (error == http::error::end_of_stream || error == http::error::partial_message ||
        error == beast::error::timeout || error == asio::error::operation_aborted ||
        error == asio::error::eof || error == asio::error::connection_reset ||
        error == asio::error::bad_descriptor) {
        return std::nullopt;
    }
    if (error == http::error::header_limit) return http::status::request_header_fields_too_large;
    if (error == http::error::body_limit) return http::status::payload_too_large;
    // Any other error of Beast's HTTP parser category becomes a 400, as does a buffer overflow;
    // unknown errors get no answer.
    if (error.category() == http::make_error_code(http::error::end_of_stream).category() ||
        error == http::error::buffer_overflow) {
        return http::status::bad_request;
    }
    return std::nullopt;
}

// Used where the request may not be parsed, so the version is fixed at HTTP/1.1 rather than taken
// from the request.
Response refusal(http::status status, std::string body) {
    Response response{status, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    return response;
}

// One HTTP connection: requests in turn until it closes, idles out or is evicted.
class HttpSession {
public:
    // The buffer's maximum size is twice the header limit: with 8192 header bytes, at most 16384
    // bytes can sit unparsed.
    HttpSession(Server::Impl& server, tcp::socket socket,
                std::shared_ptr<detail::Connection> connection)
        : m_server(server),
          m_limits(server.options.limits),
          m_stream(std::move(socket)),
          // Bounds what one request may keep unparsed: the header, and the chunked trailer,
          // which the parser's header limit does not cover.
          m_buffer(2 * m_limits.header_bytes),
          m_connection(std::move(connection)) {
        // Registered so that an eviction, run on this loop, can close the socket.
        m_connection->socket = &m_stream.socket();
    }

    asio::awaitable<void> run() {
        bool upgraded = false;
        try {
            upgraded = co_await serve();
        } catch (const std::exception& e) {
            logging::warn("transport", "connection closed after an error: {}", e.what());
            m_failed = true;
        } catch (...) {
            logging::warn("transport", "connection closed after an unknown error");
            m_failed = true;
        }
        // A 400 is attempted only after an exception, and only while the socket is still open.
        if (m_failed && m_stream.socket().is_open()) {
            // A status can still be sent only when nothing of a response went out yet.
            if (!m_response_started)
                co_await send_and_close(refusal(http::status::bad_request, "bad request"));
        }
        // Cleared before the stream is destroyed, so a queued eviction finds no socket to close.
        m_connection->socket = nullptr;
        // After an upgrade, serve() has already removed the connection and the socket has gone to
        // the event socket.
        if (!upgraded) {
            beast::error_code ignored;
            m_stream.socket().close(ignored);
            m_server.connections.remove(*m_connection);
        }
    }

private:
    // Answers true when the socket went on as an event socket.
    asio::awaitable<bool> serve() {
        bool first = true;
        while (!m_server.stopped) {
            // Pipelined bytes already in the buffer skip the idle wait; only an empty buffer
            // between requests waits under the idle time-out, with the first request read straight
            // away.
            if (!first && m_buffer.size() == 0) {
                // Between requests: the idle time-out until the next one begins.
                m_stream.expires_after(m_limits.idle_timeout);
                auto [error, read] =
                    co_await m_stream.async_read_some(m_buffer.prepare(4096), kTuple);
                if (error) co_return false;
                m_buffer.commit(read);
            }
            first = false;
            // The header time-out bounds the whole header read; the connection still counts as
            // idle until the header is in.
            m_stream.expires_after(m_limits.header_timeout);
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(m_limits.header_bytes));
            parser.body_limit(boost::none);  // checked against the header below, after access
            auto [header_error, header_bytes] =
                co_await http::async_read_header(m_stream, m_buffer, parser, kTuple);
            if (header_error) {
                if (auto status = status_for_read_error(header_error)) {
                    co_await send_and_close(refusal(*status, "bad request"));
                }
                co_return false;
            }
            // Busy from here, so an eviction leaves the connection alone while its request is
            // handled.
            m_server.connections.set_busy(*m_connection);
            auto& request = parser.get();
            const bool head = request.method() == http::verb::head;

            // A repeated Host or Origin is refused before the access check reads either of them.
            if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1) {
                co_await send_and_close(refusal(http::status::bad_request, "bad request"), head);
                co_return false;
            }
            auto verdict = verdict_for(m_server, request);
            if (verdict != Verdict::Allow) {
                // Refused on its header: the body is never read.
                Response response;
                switch (verdict) {
                    case Verdict::Forbidden:
                        response = plain(request, http::status::forbidden, "forbidden");
                        break;
                    case Verdict::Unauthorized:
                        response = plain(request, http::status::unauthorized, "unauthorized");
                        break;
                    default:
                        response = redirect_with_cookie(m_server, request);
                        break;
                }
                co_await send_and_close(std::move(response), head);
                co_return false;
            }
            // A declared length over the limit is refused before any body is read; a chunked body
            // has no length and is bounded by the body limit set below.
            if (auto length = parser.content_length(); length && *length > m_limits.body_bytes) {
                co_await send_and_close(
                    plain(request, http::status::payload_too_large, "payload too large"), head);
                co_return false;
            }

            auto path = target_path(request.target());
            // Only "/events" may be upgraded; an upgrade to any other path is served as an
            // ordinary request.
            if (beast::websocket::is_upgrade(request) && path == "/events") {
                if (!detail::valid_websocket_key(request[http::field::sec_websocket_key])) {
                    co_await send_and_close(
                        plain(request, http::status::bad_request, "bad websocket key"), head);
                    co_return false;
                }
                auto label = query_parameter(request.target(), "window").value_or("main");
                // The socket now belongs to the event socket, so an eviction must no longer close
                // it.
                m_connection->socket = nullptr;
                m_stream.expires_never();
                co_await detail::run_websocket(m_server, m_stream.release_socket(),
                                               parser.release(), label);
                // The connection's slot is held for the event socket's whole life and freed only
                // when the event socket ends.
                m_server.connections.remove(*m_connection);
                co_return true;
            }

            // The parser may already be done, when there is no body or when the body came in with
            // the header.
            if (!parser.is_done()) {
                parser.body_limit(m_limits.body_bytes);
                m_stream.expires_after(m_limits.body_timeout);
                auto [body_error, body_bytes] =
                    co_await http::async_read(m_stream, m_buffer, parser, kTuple);
                if (body_error) {
                    if (auto status = status_for_read_error(body_error)) {
                        co_await send_and_close(plain(request, *status, "bad request"), head);
                    }
                    co_return false;
                }
            }
            m_stream.expires_never();  // a command may take its time

            Response response;
            if (path.starts_with("/ipc/")) {
                response = co_await serve_call(m_server, request);
            } else if (request.method() == http::verb::get || head) {
                // Documents match the exact path and are tried before assets.
                auto document = m_server.options.documents.find(path);
                response =
                    document != m_server.options.documents.end()
                        ? plain(request, http::status::ok, document->second, "application/json")
                        : serve_asset(m_server, request);
            } else {
                response = plain(request, http::status::method_not_allowed, "method not allowed");
            }
            // A failed write or a request without keep-alive ends the connection; otherwise it
            // goes idle and to the back of the eviction order.
            const bool keep_alive = request.keep_alive();
            response.keep_alive(keep_alive);
            if (!co_await send(std::move(response), head) || !keep_alive) co_return false;
            m_server.connections.set_idle(*m_connection);
        }
        co_return false;
    }

    // Writes one response; a HEAD answer carries the headers only (with the body's length).
    asio::awaitable<bool> send(Response response, bool head = false) {
        // Sets Content-Length from the body; for HEAD the body is then dropped, but the header
        // keeps the length.
        response.prepare_payload();
        // Set before writing, so that a write failing partway is never followed by a second
        // status.
        m_response_started = true;
        m_stream.expires_after(m_limits.write_timeout);
        beast::error_code error;
        if (head) {
            http::response<http::empty_body> headers_only{std::move(response.base())};
            auto [e, written] = co_await http::async_write(m_stream, headers_only, kTuple);
            error = e;
        } else {
            auto [e, written] = co_await http::async_write(m_stream, response, kTuple);
            error = e;
        }
        co_return !error;
    }

    // Answers, and the connection ends as soon as the answer is written: a refused client
    // holds no slot while it goes on sending. What it sent already is read off first, so the
    // close goes out as a FIN after the answer rather than as a reset that could lose it.
    asio::awaitable<void> send_and_close(Response response, bool head = false) {
        response.keep_alive(false);
        if (!co_await send(std::move(response), head)) co_return;
        auto& socket = m_stream.socket();
        beast::error_code error;
        socket.shutdown(tcp::socket::shutdown_send, error);
        std::array<char, 4096> sink;
        std::size_t drained = 0;
        // Reads only what has already arrived, up to 256 KiB, without blocking, and stops at the
        // first error.
        while (!error && drained < 256u * 1024 && socket.available(error) > 0 && !error)
            drained += socket.read_some(asio::buffer(sink), error);
    }

    Server::Impl& m_server;
    const ServerLimits& m_limits;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::shared_ptr<detail::Connection> m_connection;
    bool m_response_started = false;
    bool m_failed = false;
};

asio::awaitable<void> accept_loop(Server::Impl& server) {
    asio::steady_timer pause(server.acceptor.get_executor());
    std::size_t next_loop = 0;
    while (!server.stopped) {
        // New connections go to the loops in turn.
        auto& loop = *server.loops[next_loop++ % server.loops.size()];
        auto [error, socket] = co_await server.acceptor.async_accept(loop, kTuple);
        if (error) {
            if (server.stopped) break;
            // Out of descriptors (or another passing failure): wait for closes instead of
            // spinning on the error.
            logging::warn("transport", "accept: {}", error.message());
            // Waits 100 ms after a failed accept rather than retrying at once.
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(kTuple);
            continue;
        }
        // A null result means the cap is reached with no idle connection to evict, so the new
        // socket is closed.
        auto connection =
            server.connections.admit(loop.get_executor(), server.options.limits.max_connections);
        if (!connection) {
            beast::error_code ignored;
            socket.close(ignored);
            continue;
        }
        auto session =
            std::make_shared<HttpSession>(server, std::move(socket), std::move(connection));
        // The lambda's copy of the shared pointer keeps the session alive until run() ends, and
        // the completion handler only logs an exception that escaped it.
        asio::co_spawn(
            loop, [session]() { return session->run(); },
            [](std::exception_ptr failure) {
                if (!failure) return;
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    logging::error("transport", "connection task ended by: {}", e.what());
                } catch (...) {
                    logging::error("transport", "connection task ended by an unknown error");
                }
            });
    }
}

// Runs the server's handlers on one thread; a handler that throws past its connection is
// logged rather than taking the process with it.
void run_io(asio::io_context& io) {
    // run() returns normally once the loop is stopped; after a throw it is called again, so the
    // loop keeps serving.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            logging::error("transport", "server handler threw: {}", e.what());
        } catch (...) {
            logging::error("transport", "server handler threw an unknown error");
        }
    }
}

}  // namespace

// 32 random bytes, written as 64 lowercase hex characters.
std::string make_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness: nothing is safe
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

namespace {

// At least one loop is made, even when the count is 0.
detail::Loops make_loops(unsigned count) {
    detail::Loops loops;
    // A hint of 1: each loop is run by one thread only.
    for (unsigned i = 0; i < std::max(1u, count); ++i)
        loops.push_back(std::make_unique<asio::io_context>(1));
    return loops;
}

}  // namespace

// The acceptor lives on the first loop, and the work guards keep each run() from returning while
// the loops have nothing queued.
Server::Impl::Impl(ServerOptions o)
    : options(std::move(o)), loops(make_loops(options.threads)), acceptor(*loops.front()) {
    for (auto& loop : loops) awake.push_back(asio::make_work_guard(*loop));
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// stop() runs only once, so it is harmless here after an explicit stop.
Server::~Server() {
    stop();
}

namespace {

// The cap the descriptor limit can carry, raising the limit toward the hard one as needed;
// descriptors beyond the connections stay for files, the database and the rest.
std::size_t carried_connection_cap(std::size_t wanted) {
    // With wanted 1000 the process needs 1512 descriptors: a soft limit of 1024 under a hard one
    // of 4096 is raised to 1512, and 1000 is kept. With a hard limit of 1024, it stays 1024, which
    // is not over 1024, so the cap becomes 512. With 10000 wanted and a hard limit of 4096, the
    // cap becomes 3584.
    constexpr rlim_t kReserve = 512;
    rlimit limit{};
    // If the limit cannot be read, the wanted cap stands unchanged.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    const rlim_t needed = static_cast<rlim_t>(wanted) + kReserve;
    if (limit.rlim_cur < needed && limit.rlim_cur != RLIM_INFINITY) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
    return limit.rlim_cur > 2 * kReserve ? static_cast<std::size_t>(limit.rlim_cur - kReserve)
                                         : static_cast<std::size_t>(limit.rlim_cur / 2);
}

}  // namespace

Result<std::unique_ptr<Server>> Server::start(ServerOptions options) {
    // The cap is set before the Impl exists, so every admit sees the reduced value.
    options.limits.max_connections = carried_connection_cap(options.limits.max_connections);
    auto impl = std::make_unique<Impl>(std::move(options));
    beast::error_code ec;
    // The server listens on the IPv4 loopback address only.
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return error(fmt::format("bind 127.0.0.1:{}: {}", impl->options.port, ec.message()));
    // The port is read back from the socket, so a configured port of 0 yields the one the system
    // chose.
    impl->port = impl->acceptor.local_endpoint().port();

    // The accept loop is queued before the threads start, and each loop is then run by exactly one
    // thread.
    asio::co_spawn(impl->acceptor.get_executor(), accept_loop(*impl), asio::detached);
    for (auto& loop : impl->loops) impl->threads.emplace_back([io = loop.get()] { run_io(*io); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
    return m_impl->port;
}

std::size_t Server::open_connections() const {
    return m_impl->connections.size();
}

std::string Server::launch_address() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", m_impl->port, m_impl->options.token);
}

void Server::stop() {
    // The exchange makes stop() run once, whether it is called directly or from the destructor.
    if (!m_impl || m_impl->stopped.exchange(true)) return;
    {
        // Event sockets are taken off the bus while the loops still exist.
        std::lock_guard lock(m_impl->windows_mutex);
        for (const auto* window : m_impl->windows) m_impl->options.events->remove_window(window);
        m_impl->windows.clear();
    }
    // Dropping the work guards and stopping each loop lets run() return; after the joins, no
    // handler is running.
    m_impl->awake.clear();
    for (auto& loop : m_impl->loops) loop->stop();
    for (auto& thread : m_impl->threads) {
        if (thread.joinable()) thread.join();
    }
    // Ended only after the joins: any later give() from another thread is dropped instead of
    // posted.
    m_impl->loops_alive->end();
    // The loops no longer run: the port closes now, not when the server is destroyed.
    beast::error_code ignored;
    m_impl->acceptor.close(ignored);
    // The parser pool is stopped and joined last, after the loops that await its work.
    m_impl->parser.stop();
    m_impl->parser.join();
}

}  // namespace transport
