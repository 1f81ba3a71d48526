// A page's event socket: subscriptions, the page's own emissions, and deliveries.
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "ipc/events.h"
#include "ipc/messages.h"
#include "json/messages.h"
#include "json/parse_strict.h"
#include "logging/log.h"
#include "transport/detail/server_impl.h"

namespace transport::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// What one read takes off the socket; a message is gathered from such pieces.
constexpr std::size_t kReadPiece = 64u * 1024;

template <class Json>
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whether containers in `root` nest deeper than `limit`, found without recursion: copying or
// printing such a document recurses as deep as it nests.
template <class Json>
bool nests_deeper_than(const Json& root, int limit) {
    std::vector<std::pair<const Json*, int>> open{{&root, 1}};
    while (!open.empty()) {
        auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *value) open.emplace_back(&child, depth + 1);
    }
    return false;
}

class Session final : public ipc::WindowSink, public std::enable_shared_from_this<Session> {
public:
    Session(asio::ip::tcp::socket socket, std::string label, asio::any_io_executor executor,
            const ServerLimits& limits)
        : m_ws(std::move(socket)),
          m_label(std::move(label)),
          m_executor(std::move(executor)),
          m_limits(limits),
          m_grace(m_executor) {}

    std::string_view label() const override { return m_label; }

    void deliver(const ipc::Event& event) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_subscriptions.contains(event.name)) return;
        }
        auto text = message_text(event, *event.payload);
        if (!text) {
            logging::warn("transport", "event {} not sent to {}: its payload nests deeper than {}",
                          event.name, m_label, json::kMaxDepth);
            return;
        }
        asio::post(m_executor, [self = shared_from_this(), text = std::move(*text)]() mutable {
            self->queue(std::move(text));
        });
    }

    // {"type": "event", "event", "id", "payload", "target"?}, written around the payload's own
    // text rather than around a copy of it. Empty when the payload nests past the bound.
    static std::optional<std::string> message_text(const ipc::Event& event,
                                                   const nlohmann::ordered_json& payload) {
        using Json = nlohmann::ordered_json;
        if (nests_deeper_than(payload, json::kMaxDepth)) return std::nullopt;
        std::string text = R"({"type":"event","event":)";
        text += dump(Json(event.name));
        text += R"(,"id":)";
        text += std::to_string(event.id);
        text += R"(,"payload":)";
        text += dump(payload);
        if (!event.target.empty()) {
            text += R"(,"target":)";
            text += dump(Json(std::string(event.target)));
        }
        text += '}';
        return text;
    }

    websocket::stream<beast::tcp_stream>& ws() { return m_ws; }

    // Past a bound of what a page may send (a message's size or nesting): nothing more of
    // the page is handled and the socket closes with the policy status.
    void refuse(std::string_view why) {
        if (m_closing) return;
        logging::warn("transport", "event socket of {}: {}; closing it", m_label, why);
        close_for_policy(std::string(why));
    }
    bool closing() const { return m_closing; }

    // Handles one message from the page, on the session's loop. It is read like a command's
    // body: a message nested past the bound closes the socket. A subscribe is answered
    // {"type": "subscribed", "event", "error"?}; other unknown or malformed messages are
    // logged and dropped.
    void handle(Server::Impl& server, std::string_view text) {
        if (m_closing) return;
        auto parsed = json::parse_strict_ordered(text);
        if (!parsed && parsed.error() == json::messages::text::kRecursionLimit) {
            refuse("message nested too deep");
            return;
        }
        static const nlohmann::ordered_json kMalformed;
        const auto& message = parsed ? *parsed : kMalformed;
        if (!message.is_object() || !message.contains("type") || !message["type"].is_string() ||
            !message.contains("event") || !message["event"].is_string()) {
            logging::warn("transport", "event socket of {}: malformed message", m_label);
            return;
        }
        const auto type = message["type"].get<std::string>();
        const auto name = message["event"].get<std::string>();
        auto allowed = [&](std::string_view command) {
            if (server.options.allows && !server.options.allows(m_label, command)) {
                logging::warn("transport", "Command {} not allowed by ACL (window {})", command,
                              m_label);
                return false;
            }
            return true;
        };
        static const nlohmann::ordered_json kNull;
        const auto& payload = message.contains("payload") ? message["payload"] : kNull;
        if (type == "subscribe") {
            // The answer follows the subscription, so an event emitted once the page has it
            // reaches the page.
            nlohmann::ordered_json answer{{"type", "subscribed"}, {"event", name}};
            if (allowed("plugin:event|listen")) {
                std::lock_guard lock(m_mutex);
                m_subscriptions.insert(name);
            } else {
                answer["error"] = ipc::messages::not_allowed("plugin:event|listen");
            }
            queue(dump(answer));
        } else if (type == "unsubscribe") {
            if (!allowed("plugin:event|unlisten")) return;
            std::lock_guard lock(m_mutex);
            m_subscriptions.erase(name);
        } else if (type == "emit") {
            if (allowed("plugin:event|emit")) server.options.events->emit(name, payload);
        } else if (type == "emitTo" && message.contains("target") &&
                   message["target"].is_string()) {
            if (allowed("plugin:event|emit_to")) {
                server.options.events->emit_to(message["target"].get<std::string>(), name, payload);
            }
        } else {
            logging::warn("transport", "event socket of {}: unknown message type", m_label);
        }
    }

private:
    // Runs on the session's loop. A page that does not read its events is not allowed to
    // pile them up here: past the bound it is closed with the policy status and the queue
    // dropped (the page reconnects and subscribes again).
    void queue(std::string text) {
        if (m_closing) return;
        if (m_outbox.size() + 1 > m_limits.event_queue_messages ||
            m_outbox_bytes + text.size() > m_limits.event_queue_bytes) {
            logging::warn("transport", "event socket of {}: {} events unread; closing it", m_label,
                          m_outbox.size());
            close_for_policy("events unread");
            return;
        }
        m_outbox_bytes += text.size();
        m_outbox.push_back(std::move(text));
        if (!m_writing) {
            m_writing = true;
            asio::co_spawn(m_executor, write_all(shared_from_this()), asio::detached);
        }
    }

    void close_for_policy(std::string reason) {
        m_closing = true;
        m_close_reason = std::move(reason);
        // The message being written stays (its buffer is in use); the rest goes.
        if (m_writing && !m_outbox.empty())
            m_outbox.erase(std::next(m_outbox.begin()), m_outbox.end());
        if (!m_writing) m_outbox.clear();
        m_outbox_bytes = 0;
        for (const auto& text : m_outbox) m_outbox_bytes += text.size();
        if (!m_writing) {
            m_writing = true;
            asio::co_spawn(m_executor, write_all(shared_from_this()), asio::detached);
        }
        // A page that reads nothing never takes the close frame either.
        m_grace.expires_after(std::chrono::seconds(2));
        m_grace.async_wait([self = shared_from_this()](const beast::error_code& error) {
            if (error) return;
            beast::error_code ignored;
            beast::get_lowest_layer(self->m_ws).socket().close(ignored);
        });
    }

    static asio::awaitable<void> write_all(std::shared_ptr<Session> self) {
        while (!self->m_outbox.empty()) {
            auto [error, size] =
                co_await self->m_ws.async_write(asio::buffer(self->m_outbox.front()), kTuple);
            self->m_outbox_bytes -= self->m_outbox.front().size();
            self->m_outbox.pop_front();
            if (error) {
                self->m_outbox.clear();
                self->m_outbox_bytes = 0;
                self->m_writing = false;
                co_return;
            }
        }
        if (self->m_closing) {
            co_await self->m_ws.async_close(
                websocket::close_reason(websocket::close_code::policy_error, self->m_close_reason),
                kTuple);
            self->m_grace.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(self->m_ws).socket().close(ignored);
        }
        self->m_writing = false;
    }

    websocket::stream<beast::tcp_stream> m_ws;
    const std::string m_label;
    asio::any_io_executor m_executor;
    const ServerLimits& m_limits;
    std::mutex m_mutex;
    std::set<std::string, std::less<>> m_subscriptions;  // guarded by m_mutex
    // On the session's loop only:
    std::deque<std::string> m_outbox;
    std::size_t m_outbox_bytes = 0;
    bool m_writing = false;
    bool m_closing = false;  // past a bound: nothing more is queued or handled
    std::string m_close_reason;
    asio::steady_timer m_grace;
};

}  // namespace

bool valid_websocket_key(std::string_view key) {
    // 16 bytes are 22 Base64 digits and "==", the last digit carrying 2 bits.
    constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (key.size() != 24 || !key.ends_with("==")) return false;
    for (char c : key.substr(0, 22)) {
        if (kDigits.find(c) == std::string_view::npos) return false;
    }
    return kDigits.find(key[21]) % 16 == 0;
}

asio::awaitable<void> run_websocket(Server::Impl& server, asio::ip::tcp::socket socket,
                                    Request request, std::string label) {
    auto executor = co_await asio::this_coro::executor;
    auto session = std::make_shared<Session>(std::move(socket), std::move(label), executor,
                                             server.options.limits);
    auto& ws = session->ws();
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A page's message is held to a command body's size; the loop below counts it, so that
    // a larger one is refused with the policy status like one nested too deep.
    const std::size_t message_limit = server.options.limits.body_bytes;
    ws.read_message_max(0);
    auto [accept_error] = co_await ws.async_accept(request, kTuple);
    if (accept_error) co_return;

    {
        std::lock_guard lock(server.windows_mutex);
        if (server.stopped) co_return;
        server.windows.insert(session.get());
        server.options.events->add_window(session);
    }
    beast::flat_buffer buffer;
    while (!server.stopped) {
        auto [error, size] = co_await ws.async_read_some(buffer, kReadPiece, kTuple);
        if (error) break;
        // Once closing, what the page still sends is read off and dropped until it answers
        // the close (or the grace time ends the socket).
        if (session->closing()) {
            buffer.consume(buffer.size());
            continue;
        }
        if (buffer.size() > message_limit) {
            buffer.consume(buffer.size());
            session->refuse("message too large");
            continue;
        }
        if (!ws.is_message_done()) continue;
        session->handle(server, beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
    }
    std::lock_guard lock(server.windows_mutex);
    if (server.windows.erase(session.get())) server.options.events->remove_window(session.get());
}

}  // namespace transport::detail
