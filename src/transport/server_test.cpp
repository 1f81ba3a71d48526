#include "transport/server.h"

#include <chrono>
#include <functional>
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

#include "ipc/command_table.h"
#include "ipc/events.h"
#include "ipc/messages.h"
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

    explicit Fixture(std::function<void(ipc::Call)> on_call = echo) {
        transport::ServerOptions options;
        options.token = token;
        options.assets = &assets;
        options.content_security_policy = "default-src 'self'";
        options.documents.emplace("/settings.json", R"({"a":1})");
        options.events = &events;
        options.on_call = std::move(on_call);
        options.allows = [](std::string_view window, std::string_view command) {
            return window != "untrusted";
        };
        server = std::move(*transport::Server::start(std::move(options)));
    }

    static void echo(ipc::Call call) {
        if (call.command == "echo") {
            call.respond({true, call.args->dump()});
        } else if (call.command == "plugin:store|load") {
            call.respond({true, "\"" + call.window + "\""});
        } else if (call.command == "drop") {
            // answers nothing: the server must still reply
        } else {
            call.respond(ipc::reject("Command " + call.command + " not found"));
        }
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
}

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
        auto respond = call.respond;
        auto name = call.command;
        if (!table.dispatch(std::move(call), app)) respond(ipc::reject(ipc::messages::not_found(name)));
    });
    const struct {
        const char* command;
        const char* body;
        const char* type;
        int status;
        const char* reply;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.body);
        auto headers = f.auth();
        headers["Content-Type"] = c.type;
        auto res = f.request(http::verb::post, std::string("/ipc/") + c.command, headers, c.body);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.body(), c.reply);
    }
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
    send(*ws, {{"type", "subscribe"}, {"event", "other"}});
    EXPECT_EQ(nlohmann::json::parse(read_text(*ws))["event"], "other");
}
