#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "ipc/events.h"
#include "transport/server.h"

namespace transport {

struct Server::Impl {
    explicit Impl(ServerOptions o) : options(std::move(o)), acceptor(io) {}

    ServerOptions options;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
    std::atomic<bool> stopped{false};
    // The event sockets now open; stop() takes them off the bus before the io_context goes.
    std::mutex windows_mutex;
    std::set<const ipc::WindowSink*> windows;  // guarded by windows_mutex
};

namespace detail {
using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Runs one page's event socket until it closes. `label` is the page's window.
boost::asio::awaitable<void> run_websocket(Server::Impl& server, boost::asio::ip::tcp::socket socket,
                                           Request request, std::string label);
}  // namespace detail

}  // namespace transport
