/*
 * Tests transport::Server end to end over real loopback sockets. A Fixture starts a server with
 * one brotli-encoded page, one JSON document, an event bus and an on_call handler, and its helpers
 * send Beast HTTP requests or open WebSocket event sockets that carry the session cookie. The
 * first tests cover refusal by token, Host and Origin, command dispatch and argument errors, asset
 * and document serving, and event fan-out with subscription answers. The ServerLimits tests use
 * raw sockets (RawClient, RefusedCrowd) to send malformed or oversized bytes, stall readers and
 * crowd the connection cap, and after such cases expect_still_answers checks that an ordinary echo
 * call still comes back.
 */
#include "transport/server.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "ipc/command_table.h"
#include "ipc/events.h"
#include "ipc/messages.h"
#include "testing/eventually.h"
#include "transport/assets.h"
#include "transport/detail/server_impl.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// The plain page. The asset table holds only its brotli encoding, so a response whose body equals
// kPage shows the server decoded the asset for a client that did not accept br.
const std::string kPage = "<!doctype html><title>t</title><script src=\"/main.js\"></script>";

// Members are built in declaration order, so events, br_page and assets exist before the
// constructor body hands their addresses to the server. They are destroyed in reverse order, so
// the server goes before the bus and the table it points to.
struct Fixture {
    ipc::EventBus events;
    std::string br_page = transport::brotli_encode(kPage);
    // The only asset is /index.html, and its bytes are a span over br_page. br_page is declared
    // above, so it is built first and outlives the table.
    transport::AssetTable assets{
        {{"/index.html", "text/html; charset=utf-8", std::as_bytes(std::span(br_page))}}};
    std::unique_ptr<transport::Server> server;
    std::string token = transport::make_token();

    // By default every call goes to echo and every limit keeps its ServerLimits default; the limit
    // tests pass their own handler and limits.
    explicit Fixture(std::function<void(ipc::Call)> on_call = echo,
                     transport::ServerLimits limits = {}) {
        transport::ServerOptions options;
        options.limits = limits;
        options.token = token;
        options.assets = &assets;
        options.content_security_policy = "default-src 'self'";
        // The document test expects this exact text back from /settings.json, with
        // application/json and no-store.
        options.documents.emplace("/settings.json", R"({"a":1})");
        options.events = &events;
        options.on_call = std::move(on_call);
        // Only the window named "untrusted" is refused, and the command name is ignored.
        // ARefusedSubscriptionIsAnsweredWithTheRefusal depends on this.
        options.allows = [](std::string_view window, std::string_view command) {
            return window != "untrusted";
        };
        server = std::move(*transport::Server::start(std::move(options)));
    }

    // Routes by command name. Each branch but "drop" calls respond once. A reply of {true, text}
    // is answered 200 with that text as the body, and ipc::reject is answered 400 with the message
    // as a JSON string, as CommandCallsResolveRejectAndNeverHang checks.
    static void echo(ipc::Call call) {
        if (call.command == "echo") {
            // Echoes the parsed arguments re-serialized, so the body {"a":1} comes back byte for
            // byte.
            call.respond({true, call.args->dump()});
        } else if (call.command == "plugin:store|load") {
            // Returns the caller's window name as a JSON string. The test sets it through the
            // window header, so "dictation-pill" comes back as "\"dictation-pill\"".
            call.respond({true, "\"" + call.window + "\""});
        } else if (call.command == "drop") {
            // answers nothing: the server must still reply
        } else {
            call.respond(ipc::reject("Command " + call.command + " not found"));
        }
    }

    // The server's own address, so requests built with it pass the Host check.
    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // Each call opens a fresh connection and reads exactly one response, so no keep-alive state
    // carries over between calls. The Beast overloads without an error_code throw on a connect,
    // write or read failure.
    http::response<http::string_body> request(http::verb verb, const std::string& target,
                                              std::map<std::string, std::string> headers = {},
                                              std::string body = "") {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        // Version 11 means HTTP/1.1.
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, host());
        // Caller headers are set after Host, so a test that passes "Host" replaces the correct
        // one; RefusesMissingTokenForeignHostAndOrigin relies on this.
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        // Sets Content-Length from the body, which is 0 for the default empty body.
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }

    // The session cookie that the launch address sets, carrying this fixture's token.
    std::map<std::string, std::string> auth() const {
        return {{"Cookie", "murnavel_session=" + token}};
    }

    // The decorator adds the cookie and a same-origin Origin to the upgrade request, and the
    // window name goes in the query. The handshake throws if the server refuses. The stream is
    // returned by unique_ptr so its address stays fixed and can be kept in lists.
    std::unique_ptr<websocket::stream<beast::tcp_stream>> open_socket(asio::io_context& io,
                                                                      const std::string& window) {
        auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
        beast::get_lowest_layer(*ws).connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        ws->set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
            req.set(http::field::cookie, "murnavel_session=" + token);
            req.set(http::field::origin, "http://" + host());
        }));
        ws->handshake(host(), "/events?window=" + window);
        return ws;
    }
};

// The five-second expiry turns a missing message into a failed read instead of a test that blocks
// forever. A fresh buffer holds exactly one message.
std::string read_text(websocket::stream<beast::tcp_stream>& ws) {
    beast::flat_buffer buffer;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

// dump() gives compact JSON. Its object keys come out sorted, which is why the key-order checks
// write raw text instead.
void send(websocket::stream<beast::tcp_stream>& ws, const nlohmann::json& message) {
    ws.write(asio::buffer(message.dump()));
}

// Waits until the server has handled what was sent (the bus sees the subscription).
void settle() {
    // A fixed pause, used only where no message arrives that a test could wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

// A missing token gives 401 on both a command and an asset. With the token, a foreign Host or
// Origin gives 403; "localhost:3000" differs from the server's address in both name and port.
TEST(Server, RefusesMissingTokenForeignHostAndOrigin) {
    Fixture f;
    EXPECT_EQ(f.request(http::verb::post, "/ipc/echo").result_int(), 401);
    EXPECT_EQ(f.request(http::verb::get, "/index.html").result_int(), 401);
    auto headers = f.auth();
    headers["Host"] = "attacker.example";
    EXPECT_EQ(f.request(http::verb::post, "/ipc/echo", headers).result_int(), 403);
    headers = f.auth();
    headers["Origin"] = "http://localhost:3000";
    EXPECT_EQ(f.request(http::verb::post, "/ipc/echo", headers).result_int(), 403);
}

// The token in the query is answered with a 303 to "/" and an HttpOnly, SameSite=Strict cookie, so
// later requests carry the cookie instead of the query.
TEST(Server, LaunchAddressSetsSessionCookie) {
    Fixture f;
    auto res = f.request(http::verb::get, "/?token=" + f.token);
    EXPECT_EQ(res.result_int(), 303);
    EXPECT_EQ(res[http::field::location], "/");
    auto cookie = std::string(res[http::field::set_cookie]);
    EXPECT_NE(cookie.find("murnavel_session=" + f.token), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
}

// A resolved call comes back 200 with the handler's text. A rejected one comes back 400 with its
// message as a JSON string.
TEST(Server, CommandCallsResolveRejectAndNeverHang) {
    Fixture f;
    auto headers = f.auth();
    headers["Content-Type"] = "application/json";
    auto ok = f.request(http::verb::post, "/ipc/echo", headers, R"({"a":1})");
    EXPECT_EQ(ok.result_int(), 200);
    EXPECT_EQ(ok.body(), R"({"a":1})");
    auto missing = f.request(http::verb::post, "/ipc/foo", headers, "{}");
    EXPECT_EQ(missing.result_int(), 400);
    EXPECT_EQ(missing.body(), "\"Command foo not found\"");
    headers["X-Murnavel-Window"] = "dictation-pill";
    // %3A and %7C encode ':' and '|', so the server must decode the target to plugin:store|load
    // before it looks up the command.
    auto plugin = f.request(http::verb::post, "/ipc/plugin%3Astore%7Cload", headers, "{}");
    EXPECT_EQ(plugin.body(), "\"dictation-pill\"");
    auto dropped = f.request(http::verb::post, "/ipc/drop", headers, "{}");
    EXPECT_EQ(dropped.result_int(), 400);
}

// Table-driven. Not-found answers for "nope" with a broken or duplicate-key body show the command
// is resolved before the body is parsed. get_platform takes no parameters, so its broken body
// still gives 200. takes_label shows the app parameter takes no value, and an absent optional
// count gives 0, so {"label":"x"} answers "x0".
TEST(Server, TheCommandIsLookedUpBeforeItsBodyIsRead) {
    ipc::EventBus bus;
    ipc::StateRegistry states;
    ipc::AppHandle app{bus, states};
    ipc::CommandTable table;
    table.add_sync("takes_text", {"text"}, [](std::string text) { return text; });
    table.add_sync("takes_label", {"app", "count", "label"},
                   [](ipc::AppHandle, std::optional<int> count, std::string label) {
                       return label + std::to_string(count.value_or(0));
                   });
    table.add_sync("get_platform", {}, [] { return std::string("linux"); });
    Fixture f([&](ipc::Call call) {
        // respond and command are copied out before call is moved into dispatch. When dispatch
        // returns false, the moved-from call can no longer be read.
        auto respond = call.respond;
        auto name = call.command;
        if (!table.dispatch(std::move(call), app))
            respond(ipc::reject(ipc::messages::not_found(name)));
    });
    // A body this large is parsed off its connection's loop: it is answered the same.
    const std::string large(300 * 1024, 'a');
    // Each case gives a command, a body and its Content-Type, the expected status and the exact
    // reply body.
    const struct {
        std::string command;
        std::string body;
        std::string type;
        int status;
        std::string reply;
    } cases[] = {
        {"takes_text", R"({"text":"a"})", "application/json", 200, R"("a")"},
        {"nope", "{broken", "application/json", 400, R"("Command nope not found")"},
        {"nope", R"({"a":1,"a":2})", "application/json", 400, R"("Command nope not found")"},
        {"takes_text", "{broken", "application/json", 400,
         R"("invalid args `text` for command `takes_text`: invalid JSON at line 1 column 2")"},
        {"takes_text", R"({"text":"a","text":"b"})", "application/json", 400,
         R"("invalid args `text` for command `takes_text`: duplicate field `text`")"},
        // The first value parameter in the handler's order carries the failure.
        {"takes_label", R"({"label":"x","label":"y"})", "application/json", 400,
         R"("invalid args `count` for command `takes_label`: duplicate field `label`")"},
        {"takes_label", R"({"label":"x"})", "application/json", 200, R"("x0")"},
        {"get_platform", "{broken", "application/json", 200, R"("linux")"},
        {"takes_text", "", "application/json", 400,
         R"("invalid args `text` for command `takes_text`: command takes_text missing required key text")"},
        {"takes_text", "\x01\x02", "application/octet-stream", 400,
         R"("invalid args `text` for command `takes_text`: command takes_text expected a value for key text but the IPC call used a bytes payload")"},
        {"takes_text", R"({"text":")" + large + R"("})", "application/json", 200,
         '"' + large + '"'},
        {"takes_text", R"({"text":")" + large + R"(","text":"b"})", "application/json", 400,
         R"("invalid args `text` for command `takes_text`: duplicate field `text`")"},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters label the case, so the 300 KiB bodies stay readable in
        // failure output.
        SCOPED_TRACE(c.command + " " + c.body.substr(0, 40));
        auto headers = f.auth();
        headers["Content-Type"] = c.type;
        auto res = f.request(http::verb::post, "/ipc/" + c.command, headers, c.body);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.body(), c.reply);
    }
}

// With br in Accept-Encoding, the stored bytes go out unchanged with Content-Encoding: br and the
// configured policy header. Without br, the test expects /settings, a path with no asset or
// document, to get the decoded page, while /missing.js gets 404.
TEST(Server, AssetsWithAndWithoutBrotli) {
    Fixture f;
    auto headers = f.auth();
    headers["Accept-Encoding"] = "gzip, br";
    auto br = f.request(http::verb::get, "/index.html", headers);
    EXPECT_EQ(br.result_int(), 200);
    EXPECT_EQ(br[http::field::content_encoding], "br");
    EXPECT_EQ(br.body(), f.br_page);
    EXPECT_EQ(br["Content-Security-Policy"], "default-src 'self'");

    auto plain = f.request(http::verb::get, "/settings", f.auth());
    EXPECT_EQ(plain.result_int(), 200);
    EXPECT_EQ(plain[http::field::content_encoding], "");
    EXPECT_EQ(plain.body(), kPage);
    EXPECT_EQ(f.request(http::verb::get, "/missing.js", f.auth()).result_int(), 404);
}

// Documents need the session (401 without the cookie) and accept only GET (405 for POST).
TEST(Server, DocumentsAreServedBehindTheSession) {
    Fixture f;
    auto document = f.request(http::verb::get, "/settings.json", f.auth());
    EXPECT_EQ(document.result_int(), 200);
    EXPECT_EQ(document[http::field::content_type], "application/json");
    EXPECT_EQ(document[http::field::cache_control], "no-store");
    EXPECT_EQ(document.body(), R"({"a":1})");
    EXPECT_EQ(f.request(http::verb::get, "/settings.json").result_int(), 401);
    EXPECT_EQ(f.request(http::verb::post, "/settings.json", f.auth()).result_int(), 405);
}

// Both windows subscribe to "ping" and "only-pill", and each subscribe is read back as its answer
// before events are emitted. That is why the later reads see only events.
TEST(Server, EventsReachEveryWindowAndEmitToReachesOne) {
    Fixture f;
    asio::io_context io;
    auto main = f.open_socket(io, "main");
    auto pill = f.open_socket(io, "dictation-pill");
    for (auto* ws : {main.get(), pill.get()}) {
        for (const char* name : {"ping", "only-pill"}) {
            send(*ws, {{"type", "subscribe"}, {"event", name}});
            EXPECT_EQ(nlohmann::json::parse(read_text(*ws)),
                      (nlohmann::json{{"type", "subscribed"}, {"event", name}}));
        }
    }
    std::mutex native_mutex;
    // The native listener runs on a server thread, so this vector is guarded by native_mutex
    // wherever it is touched.
    std::vector<std::string> native;  // filled on a server thread
    f.events.listen("from-page", [&](const ipc::Event& e) {
        std::lock_guard lock(native_mutex);
        native.push_back(e.payload->dump());
    });

    f.events.emit("ping", {{"n", 1}});
    for (auto* ws : {main.get(), pill.get()}) {
        auto got = nlohmann::json::parse(read_text(*ws));
        EXPECT_EQ(got["type"], "event");
        EXPECT_EQ(got["event"], "ping");
        EXPECT_EQ(got["payload"], (nlohmann::json{{"n", 1}}));
        // The test expects each delivered event to carry a numeric id.
        EXPECT_TRUE(got["id"].is_number());
    }
    // A page's emitTo reaches the one window; its emit reaches native listeners too.
    send(
        *main,
        {{"type", "emitTo"}, {"target", "dictation-pill"}, {"event", "only-pill"}, {"payload", 2}});
    // The pill's copy carries a "target" field naming the window it was sent to.
    auto got = nlohmann::json::parse(read_text(*pill));
    EXPECT_EQ(got["event"], "only-pill");
    EXPECT_EQ(got["target"], "dictation-pill");
    // main has not subscribed to "from-page" yet. So main's next message must be ping 3, which
    // also shows the emitTo of "only-pill" never reached main, although main subscribed to it.
    send(*pill, {{"type", "emit"}, {"event", "from-page"}, {"payload", "hi"}});
    f.events.emit("ping", 3);
    EXPECT_EQ(nlohmann::json::parse(read_text(*main))["payload"], 3);  // nothing else came first
    // An ordered payload reaches the page with its keys as written, natives get the values.
    f.events.emit_ordered("ping", nlohmann::ordered_json{{"zeta", 1}, {"alpha", 2}});
    const auto text = read_text(*main);
    EXPECT_NE(text.find(R"("payload":{"zeta":1,"alpha":2})"), std::string::npos) << text;
    // So does a page's own payload, to the other windows and to native listeners.
    send(*main, {{"type", "subscribe"}, {"event", "from-page"}});
    EXPECT_EQ(nlohmann::json::parse(read_text(*main))["type"], "subscribed");
    // Written as raw text so the keys reach the server in this order. dump() of a plain json would
    // have sorted them.
    pill->write(asio::buffer(
        std::string(R"({"type":"emit","event":"from-page","payload":{"zeta":1,"alpha":2}})")));
    const auto relayed = read_text(*main);
    EXPECT_NE(relayed.find(R"("payload":{"zeta":1,"alpha":2})"), std::string::npos) << relayed;
    // Gives the server thread time to run the native listener for the second page emit.
    settle();
    std::lock_guard lock(native_mutex);
    // Both page emits reach the native listener in the order sent, the second with its keys as
    // written.
    EXPECT_EQ(native, (std::vector<std::string>{"\"hi\"", R"({"zeta":1,"alpha":2})"}));
}

// Without the decorator, neither the cookie nor an Origin is sent, so the upgrade must fail. The
// error_code overload reports the failure instead of throwing.
TEST(Server, EventSocketNeedsTheToken) {
    Fixture f;
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), f.server->port()));
    beast::error_code ec;
    ws.handshake(f.host(), "/events?window=main", ec);
    EXPECT_TRUE(ec);
}

TEST(Server, AnEventEmittedOnceTheSubscriptionIsAnsweredReachesThePage) {
    Fixture f;
    asio::io_context io;
    auto ws = f.open_socket(io, "main");
    // Each round emits the moment the answer arrives: a subscription taken later than its
    // answer loses the event.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto name = "ready-" + std::to_string(round);
        send(*ws, {{"type", "subscribe"}, {"event", name}});
        EXPECT_EQ(nlohmann::json::parse(read_text(*ws)),
                  (nlohmann::json{{"type", "subscribed"}, {"event", name}}));
        f.events.emit(name, round);
        auto got = nlohmann::json::parse(read_text(*ws));
        EXPECT_EQ(got["event"], name);
        EXPECT_EQ(got["payload"], round);
    }
}

// allows returns false for this window, so the subscribe is answered with an error field instead
// of a plain acknowledgement.
TEST(Server, ARefusedSubscriptionIsAnsweredWithTheRefusal) {
    Fixture f;
    asio::io_context io;
    auto ws = f.open_socket(io, "untrusted");
    send(*ws, {{"type", "subscribe"}, {"event", "ping"}});
    EXPECT_EQ(nlohmann::json::parse(read_text(*ws)),
              (nlohmann::json{{"type", "subscribed"},
                              {"event", "ping"},
                              {"error", "Command plugin:event|listen not allowed by ACL"}}));
    // Nothing was subscribed: the next message is the answer to the next subscribe.
    f.events.emit("ping", 1);
    // If ping had been subscribed, its event would arrive before this answer and the name read
    // back would be "ping".
    send(*ws, {{"type", "subscribe"}, {"event", "other"}});
    EXPECT_EQ(nlohmann::json::parse(read_text(*ws))["event"], "other");
}

namespace {

using tcp = asio::ip::tcp;

// A plain socket to the server whose reads give up after `timeout`.
struct RawClient {
    // Each RawClient has its own io_context; only blocking calls are made on it.
    asio::io_context io;
    tcp::socket socket{io};

    // SO_RCVTIMEO bounds each ::recv below. For example, 5000 ms gives 5 s and 0 µs, and 1500 ms
    // gives 1 s and 500000 µs.
    RawClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // Sends what it can (the server may close before it has all of it).
    void send(std::string_view bytes) {
        // Errors are ignored because the server may answer and close, or reset, before the whole
        // request is written.
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(bytes), ignored);
    }
    // Everything until the server closes, or the time-out passes.
    std::string read_all() {
        // Stops on 0 (orderly close) or -1 (time-out or reset), and returns whatever arrived
        // before either. An empty string means the server closed without answering.
        std::string out;
        char buffer[4096];
        for (;;) {
            auto n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Whether the server closed the connection (rather than leaving it open past the time-out).
    bool closed_by_server() {
        char byte;
        auto n = ::recv(socket.native_handle(), &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
};

// Parses a line like "VmRSS:   12345 kB": stoul skips the leading spaces and stops at " kB", and
// the value is scaled from KiB to bytes. It returns 0 when no such line exists.
std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// Lets this process hold `count` more descriptors; false when the system will not.
bool allow_descriptors(rlim_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= count) return true;
    if (limit.rlim_max < count) return false;
    limit.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A full echo round trip on a fresh connection: the server is still serving after the case before.
void expect_still_answers(Fixture& f) {
    auto headers = f.auth();
    headers["Content-Type"] = "application/json";
    EXPECT_EQ(f.request(http::verb::post, "/ipc/echo", headers, R"({"alive":true})").body(),
              R"({"alive":true})");
}

}  // namespace

// Once stopped, the port is closed (no connection is taken that nobody will serve), and a command
// that answers after the server is gone is dropped.
TEST(Server, StopClosesThePortAndALateAnswerIsDropped) {
    // Fulfilled with the call's respond function as soon as on_call runs.
    std::promise<std::function<void(ipc::Reply)>> held;
    auto f = std::make_unique<Fixture>([&](ipc::Call call) { held.set_value(call.respond); });
    const auto port = f->server->port();
    RawClient caller(port);
    // Content-Length 2 matches the "{}" body exactly, so the call is complete and reaches on_call.
    caller.send("POST /ipc/slow HTTP/1.1\r\nHost: " + f->host() +
                "\r\nCookie: murnavel_session=" + f->token + "\r\nContent-Length: 2\r\n\r\n{}");
    // Blocks until the handler has the call, so stop() runs while that call is unanswered.
    auto respond = held.get_future().get();
    f->server->stop();

    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code refused;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), refused);
    EXPECT_EQ(refused, asio::error::connection_refused);

    // Destroying the server closes the connection still open, so the caller's read ends with
    // nothing received.
    f.reset();
    EXPECT_EQ(caller.read_all(), "");  // closed unanswered
    // The answer comes after the server is gone; the test expects this to do nothing, not crash.
    respond({true, "{}"});
}

// Each case runs on its own connection and then checks that a normal call still works. The trailer
// of 65,534 bytes is past twice the 16 KiB header bound: without the token it gets 401 because the
// header is checked first, and with the token 400. 10,000 header lines of about 8 to 11 bytes each
// far exceed 16 KiB, giving 431.
TEST(ServerLimits, HostileRequestsAreAnsweredOrClosedAndTheServerLivesOn) {
    transport::ServerLimits limits;
    // A 1 MiB body limit, so Content-Length 2000000 and a chunk of 0x200000 (2,097,152) bytes both
    // exceed it and get 413.
    limits.body_bytes = 1024 * 1024;
    Fixture f(Fixture::echo, limits);
    const std::string host = "Host: " + f.host() + "\r\n";
    const std::string cookie = "Cookie: murnavel_session=" + f.token + "\r\n";
    const std::string big_trailer = "X-Trailer: " + std::string(65534, 'a') + "\r\n";
    std::string many_headers;
    for (int i = 0; i < 10000; ++i) many_headers += "X-" + std::to_string(i) + ": v\r\n";
    const struct {
        const char* name;
        std::string request;
        const char* status_line;  // the answer's first line; "" when the server only closes
    } cases[] = {
        {"trailer of 65,534 bytes, no token",
         "POST /ipc/echo HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n" + big_trailer + "\r\n",
         "HTTP/1.1 401 Unauthorized"},
        {"trailer of 65,534 bytes, with the token",
         "POST /ipc/echo HTTP/1.1\r\n" + host + cookie +
             "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n" + big_trailer + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"10,000 headers", "GET / HTTP/1.1\r\n" + host + many_headers + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"Content-Length with Transfer-Encoding",
         "POST /ipc/echo HTTP/1.1\r\n" + host + cookie +
             "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two Host headers",
         "GET /index.html HTTP/1.1\r\n" + host + "Host: attacker.example\r\n" + cookie + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"two Origin headers",
         "GET /index.html HTTP/1.1\r\n" + host + cookie + "Origin: http://" + f.host() +
             "\r\nOrigin: http://attacker.example\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"malformed request line", "GET\x01/ HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"body larger than the limit, with the token",
         "POST /ipc/echo HTTP/1.1\r\n" + host + cookie + "Content-Length: 2000000\r\n\r\n{",
         "HTTP/1.1 413 Payload Too Large"},
        {"chunked body past the limit",
         "POST /ipc/echo HTTP/1.1\r\n" + host + cookie +
             "Transfer-Encoding: chunked\r\n\r\n200000\r\n" + std::string(0x200000, ' ') +
             "\r\n0\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large"},
        {"short WebSocket key",
         "GET /events HTTP/1.1\r\n" + host + cookie +
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: c2hvcnQ=\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(f.server->port());
        client.send(c.request);
        auto answer = client.read_all();
        // Takes the text up to the first CRLF. With no CRLF, find returns npos and the whole
        // answer is compared.
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line);
        expect_still_answers(f);
    }
}

// Both requests go out in one send. The second asks for Connection: close, so the server closes
// after it and read_all returns at that close.
TEST(ServerLimits, HeadAnswersCarryTheHeadersOnly) {
    Fixture f;
    RawClient client(f.server->port());
    const std::string common =
        "Host: " + f.host() + "\r\nCookie: murnavel_session=" + f.token + "\r\n";
    // The second request follows on the same connection: a body after the first header
    // would be read as the start of the second answer.
    client.send("HEAD /index.html HTTP/1.1\r\n" + common + "\r\nGET /index.html HTTP/1.1\r\n" +
                common + "Connection: close\r\n\r\n");
    auto answer = client.read_all();
    auto first_end = answer.find("\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos) << answer;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    // The HEAD answer announces the page's decoded length but sends no body, so the second status
    // line follows right after its blank line.
    EXPECT_NE(answer.substr(0, first_end).find("Content-Length: " + std::to_string(kPage.size())),
              std::string::npos);
    auto second = answer.substr(first_end + 4);
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK")) << second;
    EXPECT_TRUE(second.ends_with(kPage)) << second;
}

// Announces 100,000,000 bytes without a token, then writes up to 100 blocks of 1 MiB. The server
// answers 401 without reading the body and closes, so a write fails before all 100 go out, and
// resident memory grows by less than 20 MiB.
TEST(ServerLimits, AnUnauthenticatedLargeBodyIsNeverRead) {
    Fixture f;
    const std::size_t before = resident_bytes();
    RawClient client(f.server->port());
    client.send("POST /ipc/echo HTTP/1.1\r\nHost: " + f.host() +
                "\r\nContent-Length: 100000000\r\n\r\n");
    const std::string block(1024 * 1024, '[');
    boost::system::error_code error;
    for (int i = 0; i < 100 && !error; ++i) asio::write(client.socket, asio::buffer(block), error);
    EXPECT_TRUE(error) << "the server read the whole body";
    EXPECT_LT(resident_bytes(), before + 20u * 1024 * 1024);
    expect_still_answers(f);
}

// With 300 ms time-outs, silent sends nothing and slow sends only a request line, so both run out
// header_timeout. kept is answered once and then runs out idle_timeout.
TEST(ServerLimits, IdleAndSlowConnectionsAreClosed) {
    transport::ServerLimits limits;
    limits.header_timeout = std::chrono::milliseconds(300);
    limits.idle_timeout = std::chrono::milliseconds(300);
    Fixture f(Fixture::echo, limits);
    const std::string host = "Host: " + f.host() + "\r\n";

    RawClient silent(f.server->port());
    RawClient slow(f.server->port());
    slow.send("GET /index.html HTTP/1.1\r\n");  // and never the rest
    RawClient kept(f.server->port());
    kept.send("GET /index.html HTTP/1.1\r\n" + host + "Cookie: murnavel_session=" + f.token +
              "\r\n\r\n");
    char buffer[4096];
    ASSERT_GT(::recv(kept.socket.native_handle(), buffer, sizeof buffer, 0),
              0);  // answered, kept alive

    for (auto* client : {&silent, &slow, &kept}) EXPECT_TRUE(client->closed_by_server());
    // Once all three are closed, the server's count must return to zero.
    EXPECT_TRUE(testing_support::eventually([&] { return f.server->open_connections() == 0; }));
}

// With a cap of 8, the 20 new connections that never had a request answered are evicted first,
// oldest first. The page's connection, answered once, is passed over while such connections
// remain, and must still answer afterwards.
TEST(ServerLimits, PastTheCapTheOldestIdleConnectionsGo) {
    transport::ServerLimits limits;
    limits.max_connections = 8;
    Fixture f(Fixture::echo, limits);
    // A page's kept-alive connection, answered once: the crowd must not push it out.
    RawClient page(f.server->port());
    const std::string call = "POST /ipc/echo HTTP/1.1\r\nHost: " + f.host() +
                             "\r\nCookie: murnavel_session=" + f.token +
                             "\r\nContent-Length: 2\r\n\r\n{}";
    char buffer[4096];
    page.send(call);
    ASSERT_GT(::recv(page.socket.native_handle(), buffer, sizeof buffer, 0), 0);

    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(f.server->port()));
    expect_still_answers(f);
    // The first ones were closed for the later ones; the page's connection stays.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(idle[i]->closed_by_server()) << i;
    EXPECT_LE(f.server->open_connections(), 8u);
    page.send(call);
    auto n = ::recv(page.socket.native_handle(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(
        std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200 OK"));

    // Once the crowd is gone, those closed for eviction no longer count: a second crowd is
    // held to the same cap.
    idle.clear();
    // Waits up to five seconds for the crowd's closes to reach the server, leaving only the page's
    // connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (f.server->open_connections() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(f.server->open_connections(), 1u);
    // A second crowd must again be held to 8. This shows connections closed by eviction stopped
    // counting.
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(f.server->port()));
    expect_still_answers(f);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(idle[i]->closed_by_server()) << i;
    // An eviction may still be closing its connection.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (f.server->open_connections() > 8u && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(f.server->open_connections(), 8u);
}

// 2000 client sockets plus the server's 2000 accepted ones live in this one process, so about 4000
// descriptors are needed; 6000 leaves room. 2000 is under the default cap of 4096, so none are
// evicted.
TEST(ServerLimits, ACallAnswersWhileTwoThousandIdleConnectionsAreOpen) {
    if (!allow_descriptors(6000))
        GTEST_SKIP() << "this system allows fewer than 6000 open descriptors";
    Fixture f;
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 2000; ++i) idle.push_back(std::make_unique<RawClient>(f.server->port()));
    for (int i = 0; i < 5; ++i) expect_still_answers(f);
}

// stalled never reads. 400 events of 128 KiB each (about 50 MiB) exceed what 256 queued messages
// and the socket buffers can hold, so stalled is dropped, while reader must see every n from 0 to
// 399 in order.
TEST(ServerLimits, ASubscriberThatDoesNotReadIsDroppedAndTheOthersKeepTheirEvents) {
    transport::ServerLimits limits;
    limits.event_queue_messages = 256;
    limits.event_queue_bytes = 16 * 1024 * 1024;
    Fixture f(Fixture::echo, limits);
    asio::io_context io;
    auto stalled = f.open_socket(io, "main");
    auto reader = f.open_socket(io, "main");
    for (auto* ws : {stalled.get(), reader.get()}) {
        send(*ws, {{"type", "subscribe"}, {"event", "big"}});
        // Consumes the subscribe answer so that only events remain.
        read_text(*ws);
    }
    // Far more than the queue and the socket buffers hold together; paced so that a page
    // that reads keeps up even on a busy machine.
    constexpr int kEvents = 400;
    const std::string payload(128 * 1024, 'x');
    std::vector<int> seen;
    std::thread reading([&] {
        beast::error_code error;
        while (!error && seen.size() < kEvents) {
            beast::flat_buffer buffer;
            beast::get_lowest_layer(*reader).expires_after(std::chrono::seconds(10));
            reader->read(buffer, error);
            if (!error)
                seen.push_back(
                    nlohmann::json::parse(beast::buffers_to_string(buffer.data()))["payload"]["n"]);
        }
        if (error) ADD_FAILURE() << "the reading page: " << error.message();
    });
    for (int i = 0; i < kEvents; ++i) {
        f.events.emit("big", {{"n", i}, {"text", payload}});
        // The 3 ms pause keeps the reading page from falling behind on a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    reading.join();
    std::vector<int> all(kEvents);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(seen, all) << seen.size() << " events reached the reading page";

    // The stalled page gets what was already sent, then the close.
    beast::error_code error;
    int received = 0;
    // Stops at the close or after one more message than was emitted, so the loop cannot run on
    // forever.
    while (!error && received <= kEvents) {
        beast::flat_buffer buffer;
        beast::get_lowest_layer(*stalled).expires_after(std::chrono::seconds(5));
        stalled->read(buffer, error);
        if (!error) ++received;
    }
    EXPECT_LT(received, kEvents);
    // The drop can surface as a close frame, an end of stream or a reset, depending on how much
    // was in flight.
    EXPECT_TRUE(error == websocket::error::closed || error == asio::error::eof ||
                error == asio::error::connection_reset)
        << error.message();
    if (error == websocket::error::closed) {
        EXPECT_EQ(stalled->reason().code, websocket::close_code::policy_error);
    }
}

// A key is valid only as 24 base64 characters ending in "==" that decode to exactly 16 bytes.
// Unpadded, short, empty, wrong-character and trailing-text keys are all refused.
TEST(ServerLimits, WebSocketKeysMustBeSixteenBytes) {
    const struct {
        const char* key;
        bool valid;
    } cases[] = {
        {"dGhlIHNhbXBsZSBub25jZQ==", true},
        {"AAAAAAAAAAAAAAAAAAAAAA==", true},
        {"c2hvcnQ=", false},
        {"", false},
        {"dGhlIHNhbXBsZSBub25jZQ", false},
        {"dGhlIHNhbXBsZSBub25jZR==", false},  // bits past the 16th byte
        {"dGhlIHNhbXBsZSBub25j*Q==", false},
        {"dGhlIHNhbXBsZSBub25jZQ==AAAA", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transport::detail::valid_websocket_key(c.key), c.valid) << c.key;
}

namespace {

// A page message whose payload nests `depth` arrays deep.
std::string emit_nested(int depth) {
    // depth 3 gives [[[]]]. At 100,000, the message is about 200,000 bytes, well under the default
    // body limit, so only its nesting can close the socket.
    return R"({"type":"emit","event":"nested","payload":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

// Reads until the server's close frame (or the socket's end); the close code, if one came.
std::optional<std::uint16_t> close_code(websocket::stream<beast::tcp_stream>& ws) {
    // Reads until any error with a 30 s expiry per read. Only websocket::error::closed means a
    // close frame arrived; anything else returns nullopt, which fails the caller's comparison.
    beast::error_code error;
    while (!error) {
        beast::flat_buffer buffer;
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(30));
        ws.read(buffer, error);
    }
    if (error != websocket::error::closed) return std::nullopt;
    return ws.reason().code;
}

}  // namespace

// A page may send what a command body may hold and no more: a message nested past the bound
// (copying or printing it would recurse as deep) or larger than a body closes that page's
// socket with the policy status. The server, a call in flight meanwhile and the other pages go
// on.
TEST(ServerLimits, AnEventMessagePastTheBodyBoundsClosesOnlyItsSocket) {
    // The first case is within the default size but nested too deep. The second is about 150 bytes
    // against a body_bytes of 64.
    const struct {
        const char* name;
        std::string message;
        std::size_t body_bytes;
    } cases[] = {
        {"nested 100,000 deep", emit_nested(100'000), transport::ServerLimits{}.body_bytes},
        {"larger than a body",
         R"({"type":"emit","event":"nested","payload":")" + std::string(100, 'x') + "\"}", 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport::ServerLimits limits;
        limits.body_bytes = c.body_bytes;
        std::mutex held_mutex;
        std::optional<ipc::Call> held;  // a call left unanswered until the end
        // "hold" calls are kept unanswered. Any other command goes to echo, so
        // expect_still_answers still works.
        Fixture f(
            [&](ipc::Call call) {
                if (call.command == "hold") {
                    std::lock_guard lock(held_mutex);
                    held = std::move(call);
                    return;
                }
                Fixture::echo(std::move(call));
            },
            limits);
        std::thread in_flight([&] {
            try {
                auto answer = f.request(http::verb::post, "/ipc/hold", f.auth());
                EXPECT_EQ(answer.body(), "\"done\"");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the call in flight: " << e.what();
            }
        });
        // Waits until the held call is stored, so the call is in flight while the page's socket is
        // closed.
        ASSERT_TRUE(testing_support::eventually([&] {
            std::lock_guard lock(held_mutex);
            return held.has_value();
        }));

        asio::io_context io;
        auto page = f.open_socket(io, "main");
        auto other = f.open_socket(io, "main");
        for (auto* ws : {page.get(), other.get()}) {
            ws->write(asio::buffer(std::string(R"({"type":"subscribe","event":"nested"})")));
            read_text(*ws);
        }
        std::atomic<int> heard{0};
        f.events.listen("nested", [&](const ipc::Event&) { ++heard; });
        // The closing page is also subscribed to "nested", but only the native listener count is
        // checked here.
        page->write(asio::buffer(c.message));
        EXPECT_EQ(close_code(*page), websocket::close_code::policy_error);
        // A zero count shows the message was refused before it reached the bus.
        EXPECT_EQ(heard.load(), 0) << "the message was emitted";

        f.events.emit("nested", 7);
        // The other page still gets events and subscribe answers on its own socket.
        EXPECT_EQ(nlohmann::json::parse(read_text(*other))["payload"], 7);
        other->write(asio::buffer(std::string(R"({"type":"subscribe","event":"later"})")));
        EXPECT_EQ(nlohmann::json::parse(read_text(*other))["event"], "later");
        {
            std::lock_guard lock(held_mutex);
            // Answered under the lock because the handler stored held on a server thread.
            held->respond({true, "\"done\""});
        }
        in_flight.join();
        expect_still_answers(f);
    }
}

// What native code hands the bus is sent to pages without copying or printing it recursively:
// a payload nested past the bound is not sent, and the page goes on getting the next events.
TEST(ServerLimits, ANativePayloadNestedPastTheBoundIsNotSent) {
    Fixture f;
    asio::io_context io;
    auto page = f.open_socket(io, "main");
    send(*page, {{"type", "subscribe"}, {"event", "nested"}});
    read_text(*page);
    // Built by a loop, not recursion, so the test itself never recurses 100,000 deep building the
    // payload.
    nlohmann::json deep = nullptr;
    for (int i = 0; i < 100'000; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    f.events.emit("nested", deep);
    f.events.emit("nested", "after");
    // The deep payload is not delivered, so the page's next message is "after".
    EXPECT_EQ(nlohmann::json::parse(read_text(*page))["payload"], "after");
}

namespace {

// Sockets without the token that keep sending complete requests on the connection they hold,
// and connect again whenever the server closes one: the crowd of a local flood.
class RefusedCrowd {
public:
    // Each slot holds a connection's descriptor, or -1 when it has none; the thread starts at once
    // and runs until destruction.
    RefusedCrowd(std::uint16_t port, int count, std::string request)
        : m_port(port), m_request(std::move(request)), m_fds(static_cast<std::size_t>(count), -1) {
        m_thread = std::thread([this] { run(); });
    }
    // Stops and joins the thread before closing the descriptors it still holds, so no slot is
    // closed while run() uses it.
    ~RefusedCrowd() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Counts every connect attempt. The test paces its calls by this count, not by time.
    int connects() const { return m_connects; }

private:
    int connect_one() {
        // Non-blocking, so connect returns at once and run() finds the outcome through poll.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ++m_connects;
        return fd;
    }
    // Each pass refills empty slots, polls all of them for up to 10 ms, then reads and discards
    // any answer. It treats a hangup, an error, a read of 0 or a failed send as the end of that
    // connection, and resends the whole request whenever the socket is writable. A connection the
    // server ends promptly is replaced on the next pass.
    void run() {
        std::vector<pollfd> polled(m_fds.size());
        char sink[4096];
        while (!m_stop) {
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                if (m_fds[i] < 0) m_fds[i] = connect_one();
                polled[i] = {m_fds[i], POLLIN | POLLOUT, 0};
            }
            ::poll(polled.data(), polled.size(), 10);
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                bool ended = (polled[i].revents & (POLLERR | POLLHUP)) != 0;
                if (polled[i].revents & POLLIN) {
                    const auto n = ::recv(m_fds[i], sink, sizeof sink, MSG_DONTWAIT);
                    ended = ended || n == 0 || (n < 0 && errno != EAGAIN);
                }
                if (!ended && (polled[i].revents & POLLOUT)) {
                    const auto n = ::send(m_fds[i], m_request.data(), m_request.size(),
                                          MSG_DONTWAIT | MSG_NOSIGNAL);
                    ended = n < 0 && errno != EAGAIN;
                }
                if (ended) {
                    ::close(m_fds[i]);
                    m_fds[i] = -1;
                }
            }
        }
    }

    // m_stop and m_connects are atomic because the test thread reads and sets them while the crowd
    // thread runs.
    const std::uint16_t m_port;
    const std::string m_request;
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connects{0};
    std::thread m_thread;
};

}  // namespace

// A refused connection ends as soon as its answer is written, even while its client holds it
// open and goes on sending; so a crowd of such clients, more than the server has slots for,
// cannot keep the page's own new connections out while 20,000 of its connections come and go.
TEST(ServerLimits, RefusedConnectionsCloseAtOnceAndLeaveThePageAnswered) {
    // The crowd's 300 sockets, the server's accepted ones and the test's own need more than the
    // usual 1024 descriptors.
    if (!allow_descriptors(4096))
        GTEST_SKIP() << "this system allows fewer than 4096 open descriptors";
    transport::ServerLimits limits;
    // The crowd of 300 is larger than the 256 slots, so the page's calls get through only if
    // refused connections leave promptly.
    limits.max_connections = 256;
    Fixture f(Fixture::echo, limits);
    const std::string tokenless = "POST /ipc/echo HTTP/1.1\r\nHost: " + f.host() +
                                  "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                  "\r\n{}";

    // The client holds its socket open and sends nothing more. A server that read on after the
    // answer waited a second for more before it closed; now nothing is waited for, and even a
    // loaded machine closes well inside that second.
    RawClient refused(f.server->port());
    refused.send(tokenless);
    // read_all returns at the close, so the answer is complete and the connection is already over
    // when timing starts.
    EXPECT_TRUE(refused.read_all().starts_with("HTTP/1.1 401 Unauthorized"));  // up to the EOF
    const auto answered_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing_support::eventually([&] { return f.server->open_connections() == 0; }));
    // Closing must finish within 750 ms of the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - answered_at, std::chrono::milliseconds(750))
        << "the refused connection stayed open after its answer";

    RefusedCrowd crowd(f.server->port(), 300, tokenless);
    // Built once by an immediately called lambda, so the map can be const.
    const auto headers = [&] {
        auto h = f.auth();
        h["Content-Type"] = "application/json";
        return h;
    }();
    int answered = 0;
    // A baseline of connects, so the 100 calls wait for 200, 400 and so on up to 20,000 further
    // connects.
    const int start = crowd.connects();
    for (int i = 0; i < 100; ++i) {
        // Each call once the crowd has connected another 200 times: the calls are spread over
        // its churn, not over a time.
        ASSERT_TRUE(testing_support::eventually(
            [&] { return crowd.connects() >= start + 200 * (i + 1); }, std::chrono::seconds(60)));
        try {
            auto answer = f.request(http::verb::post, "/ipc/echo", headers, R"({"n":1})");
            // Only an exact echo counts. A thrown connect or read error is reported as that call's
            // failure, and all 100 must answer.
            answered += answer.body() == R"({"n":1})" ? 1 : 0;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "call " << i << ": " << e.what();
        }
    }
    EXPECT_EQ(answered, 100);
}
