// A page's event socket: subscriptions, the page's own emissions, and deliveries.
#include <deque>
#include <mutex>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "ipc/events.h"
#include "ipc/messages.h"
#include "logging/log.h"
#include "transport/detail/server_impl.h"

namespace transport::detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kMessageLimit = 64u * 1024 * 1024;

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class Session final : public ipc::WindowSink, public std::enable_shared_from_this<Session> {
public:
    Session(asio::ip::tcp::socket socket, std::string label, asio::any_io_executor executor)
        : m_ws(std::move(socket)), m_label(std::move(label)), m_executor(std::move(executor)) {}

    std::string_view label() const override { return m_label; }

    void deliver(const ipc::Event& event) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_subscriptions.contains(event.name)) return;
        }
        nlohmann::json message{{"type", "event"}, {"event", event.name}, {"id", event.id},
                               {"payload", *event.payload}};
        if (!event.target.empty()) message["target"] = event.target;
        asio::post(m_executor, [self = shared_from_this(), text = dump(message)]() mutable {
            self->queue(std::move(text));
        });
    }

    websocket::stream<beast::tcp_stream>& ws() { return m_ws; }

    // Handles one message from the page, on the session's strand. A subscribe is answered
    // {"type": "subscribed", "event", "error"?}; other unknown or malformed messages are
    // logged and dropped.
    void handle(Server::Impl& server, std::string_view text) {
        auto message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object() || !message.contains("type") || !message["type"].is_string() ||
            !message.contains("event") || !message["event"].is_string()) {
            logging::warn("transport", "event socket of {}: malformed message", m_label);
            return;
        }
        const auto type = message["type"].get<std::string>();
        const auto name = message["event"].get<std::string>();
        auto allowed = [&](std::string_view command) {
            if (server.options.allows && !server.options.allows(m_label, command)) {
                logging::warn("transport", "Command {} not allowed by ACL (window {})", command, m_label);
                return false;
            }
            return true;
        };
        static const nlohmann::json kNull;
        const auto& payload = message.contains("payload") ? message["payload"] : kNull;
        if (type == "subscribe") {
            // The answer follows the subscription, so an event emitted once the page has it
            // reaches the page.
            nlohmann::json answer{{"type", "subscribed"}, {"event", name}};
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
        } else if (type == "emitTo" && message.contains("target") && message["target"].is_string()) {
            if (allowed("plugin:event|emit_to")) {
                server.options.events->emit_to(message["target"].get<std::string>(), name, payload);
            }
        } else {
            logging::warn("transport", "event socket of {}: unknown message type", m_label);
        }
    }

private:
    // Runs on the session's strand.
    void queue(std::string text) {
        m_outbox.push_back(std::move(text));
        if (m_outbox.size() == 1) asio::co_spawn(m_executor, write_all(shared_from_this()), asio::detached);
    }

    static asio::awaitable<void> write_all(std::shared_ptr<Session> self) {
        while (!self->m_outbox.empty()) {
            auto [error, size] = co_await self->m_ws.async_write(asio::buffer(self->m_outbox.front()), kTuple);
            if (error) {
                self->m_outbox.clear();
                co_return;
            }
            self->m_outbox.pop_front();
        }
    }

    websocket::stream<beast::tcp_stream> m_ws;
    const std::string m_label;
    asio::any_io_executor m_executor;
    std::mutex m_mutex;
    std::set<std::string, std::less<>> m_subscriptions;  // guarded by m_mutex
    std::deque<std::string> m_outbox;                     // on the strand only
};

}  // namespace

asio::awaitable<void> run_websocket(Server::Impl& server, asio::ip::tcp::socket socket,
                                    Request request, std::string label) {
    auto executor = co_await asio::this_coro::executor;
    auto session = std::make_shared<Session>(std::move(socket), std::move(label), executor);
    auto& ws = session->ws();
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMessageLimit);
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
        auto [error, size] = co_await ws.async_read(buffer, kTuple);
        if (error) break;
        session->handle(server, beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
    }
    std::lock_guard lock(server.windows_mutex);
    if (server.windows.erase(session.get())) server.options.events->remove_window(session.get());
}

}  // namespace transport::detail
