#include "transport/server.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/events.h"
#include "transport/assets.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

const std::string kPage = "<!doctype html><title>t</title><script src=\"/main.js\"></script>";

struct Fixture {
    ipc::EventBus events;
    std::string br_page = transport::brotli_encode(kPage);
    transport::AssetTable assets{{{"/index.html", "text/html; charset=utf-8",
                                   std::as_bytes(std::span(br_page))}}};
    std::unique_ptr<transport::Server> server;
    std::string token = transport::make_token();

    Fixture() {
        transport::ServerOptions options;
        options.token = token;
        options.assets = &assets;
        options.content_security_policy = "default-src 'self'";
        options.events = &events;
        options.on_call = [](ipc::Call call) {
            if (call.command == "echo") {
                call.respond({true, call.args->dump()});
            } else if (call.command == "plugin:store|load") {
                call.respond({true, "\"" + call.window + "\""});
            } else if (call.command == "drop") {
                // answers nothing: the server must still reply
            } else {
                call.respond(ipc::reject("Command " + call.command + " not found"));
            }
        };
        options.allows = [](std::string_view window, std::string_view command) {
            return window != "untrusted";
        };
        server = std::move(*transport::Server::start(std::move(options)));
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    http::response<http::string_body> request(http::verb verb, const std::string& target,
                                              std::map<std::string, std::string> headers = {},
                                              std::string body = "") {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, host());
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return res;
    }

    std::map<std::string, std::string> auth() const { return {{"Cookie", "murnavel_session=" + token}}; }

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

std::string read_text(websocket::stream<beast::tcp_stream>& ws) {
    beast::flat_buffer buffer;
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

void send(websocket::stream<beast::tcp_stream>& ws, const nlohmann::json& message) {
    ws.write(asio::buffer(message.dump()));
}

// Waits until the server has handled what was sent (the bus sees the subscription).
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

}  // namespace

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
    auto plugin = f.request(http::verb::post, "/ipc/plugin%3Astore%7Cload", headers, "{}");
    EXPECT_EQ(plugin.body(), "\"dictation-pill\"");
    auto dropped = f.request(http::verb::post, "/ipc/drop", headers, "{}");
    EXPECT_EQ(dropped.result_int(), 400);
    EXPECT_EQ(f.request(http::verb::post, "/ipc/echo", headers, "{broken").result_int(), 400);
}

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

TEST(Server, EventsReachEveryWindowAndEmitToReachesOne) {
    Fixture f;
    asio::io_context io;
    auto main = f.open_socket(io, "main");
    auto pill = f.open_socket(io, "dictation-pill");
    for (auto* ws : {main.get(), pill.get()}) {
        send(*ws, {{"type", "subscribe"}, {"event", "ping"}});
        send(*ws, {{"type", "subscribe"}, {"event", "only-pill"}});
    }
    std::mutex native_mutex;
    std::vector<std::string> native;  // filled on a server thread
    f.events.listen("from-page", [&](const ipc::Event& e) {
        std::lock_guard lock(native_mutex);
        native.push_back(e.payload->dump());
    });
    settle();

    f.events.emit("ping", {{"n", 1}});
    for (auto* ws : {main.get(), pill.get()}) {
        auto got = nlohmann::json::parse(read_text(*ws));
        EXPECT_EQ(got["type"], "event");
        EXPECT_EQ(got["event"], "ping");
        EXPECT_EQ(got["payload"], (nlohmann::json{{"n", 1}}));
        EXPECT_TRUE(got["id"].is_number());
    }
    // A page's emitTo reaches the one window; its emit reaches native listeners too.
    send(*main, {{"type", "emitTo"}, {"target", "dictation-pill"}, {"event", "only-pill"}, {"payload", 2}});
    auto got = nlohmann::json::parse(read_text(*pill));
    EXPECT_EQ(got["event"], "only-pill");
    EXPECT_EQ(got["target"], "dictation-pill");
    send(*pill, {{"type", "emit"}, {"event", "from-page"}, {"payload", "hi"}});
    f.events.emit("ping", 3);
    EXPECT_EQ(nlohmann::json::parse(read_text(*main))["payload"], 3);  // nothing else came first
    settle();
    std::lock_guard lock(native_mutex);
    EXPECT_EQ(native, (std::vector<std::string>{"\"hi\""}));
}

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
