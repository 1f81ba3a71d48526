#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "ipc/events.h"
#include "ipc/lifeline.h"
#include "transport/server.h"

namespace transport {

namespace detail {
// One open connection as the server's cap sees it.
struct Connection {
    explicit Connection(boost::asio::any_io_executor e) : executor(std::move(e)) {}
    const boost::asio::any_io_executor executor;  // the connection's loop
    // The socket to close when the connection is evicted; null once it is no longer the
    // HTTP session's (closed, or handed to an event socket). On the connection's loop only.
    boost::asio::ip::tcp::socket* socket = nullptr;
    bool idle = true;       // waiting for or reading a request header; guarded by the registry
    bool evicting = false;  // guarded by the registry
    bool served = false;    // a request of it was answered; guarded by the registry
    std::list<std::shared_ptr<Connection>>::iterator position;  // guarded by the registry
};

// The open connections. Eviction takes the oldest idle one that never had a request
// answered, else the oldest idle one.
class Connections {
public:
    // Registers a new connection. At the cap, the oldest idle one is closed for it; when none
    // is idle, answers null and the caller closes the new one.
    std::shared_ptr<Connection> admit(boost::asio::any_io_executor executor, std::size_t cap);
    void set_busy(Connection& connection);
    // Idle again: it goes to the back, so it is the last idle one to be evicted.
    void set_idle(Connection& connection);
    void remove(Connection& connection);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::list<std::shared_ptr<Connection>> m_open;  // guarded by m_mutex
    std::size_t m_evicting = 0;  // of m_open, those marked evicting; guarded by m_mutex
};

// The server's event loops, destroyed first to last: the first is the acceptor's, and an accept
// still queued on it owns a socket of the loop it was accepting for.
struct Loops : std::vector<std::unique_ptr<boost::asio::io_context>> {
    Loops() = default;
    Loops(Loops&&) = default;
    ~Loops() {
        for (auto& loop : *this) loop.reset();
    }
};
}  // namespace detail

// Members are destroyed in reverse order: the parser's queued work and the acceptor refer to
// the loops, so both are declared after them.
struct Server::Impl {
    explicit Impl(ServerOptions o);

    ServerOptions options;
    // One event loop per server thread. A connection lives on one loop for its whole life, so
    // its handlers never wait on another thread's; whatever reaches it from elsewhere (an
    // answer, an event, an eviction) is posted to its loop.
    detail::Loops loops;
    // Ended once the loops are stopped: an answer given later is dropped rather than posted.
    std::shared_ptr<ipc::Lifeline> loops_alive = std::make_shared<ipc::Lifeline>();
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> awake;
    boost::asio::ip::tcp::acceptor acceptor;  // on the first loop
    // Large command bodies are parsed here, so that one does not hold up its loop's other
    // connections.
    boost::asio::thread_pool parser{1};
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    std::atomic<bool> stopped{false};
    detail::Connections connections;
    // The event sockets now open; stop() takes them off the bus before the io_context goes.
    std::mutex windows_mutex;
    std::set<const ipc::WindowSink*> windows;  // guarded by windows_mutex
};

namespace detail {
using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Whether a Sec-WebSocket-Key is 16 bytes in Base64.
bool valid_websocket_key(std::string_view key);

// Runs one page's event socket until it closes. `label` is the page's window.
boost::asio::awaitable<void> run_websocket(Server::Impl& server,
                                           boost::asio::ip::tcp::socket socket, Request request,
                                           std::string label);
}  // namespace detail

}  // namespace transport
