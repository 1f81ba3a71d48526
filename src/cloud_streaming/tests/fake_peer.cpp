#include "cloud_streaming/tests/fake_peer.h"

#include <deque>
#include <thread>

#include <fmt/core.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace cloud_streaming::testing {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Completion token that hands back the error code as a tuple element instead of throwing, so each
// await checks it and returns.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

// Texts and closes of one connection, written one at a time on the peer's thread.
struct Item {
    std::string text;
    std::uint16_t code = 0;
    bool close = false;
};

// Queues one connection's writes so only one write or close is in flight: push starts writing only
// when the queue was empty, e.g. push A starts A, push B waits, and A's completion pops A and
// starts B.
template <class Socket>
struct Outbox : std::enable_shared_from_this<Outbox<Socket>> {
    // Weak so the outbox does not keep the socket alive; once it is gone, next returns and queued
    // items are never written.
    std::weak_ptr<Socket> socket;
    std::deque<Item> items;

    void push(Item item) {
        items.push_back(std::move(item));
        if (items.size() == 1) next();
    }
    void next() {
        auto ws = socket.lock();
        if (!ws || items.empty()) return;
        auto self = this->shared_from_this();
        // Holds both the outbox and the socket until the operation completes, then moves on to the
        // next item whether or not this one failed.
        auto done = [self, ws](boost::system::error_code, std::size_t = 0) {
            self->items.pop_front();
            self->next();
        };
        const auto& item = items.front();
        if (item.close) {
            websocket::close_reason reason;
            // A code of 0 stands for no code, leaving the reason empty so the close frame carries
            // no status.
            if (item.code) reason = websocket::close_reason(item.code);
            ws->async_close(reason, [done](boost::system::error_code ec) { done(ec); });
        } else {
            // Marks the following message as text rather than binary.
            ws->text(true);
            ws->async_write(asio::buffer(item.text), done);
        }
    }
};

// Sends and closes from the test thread, posted onto the peer's thread.
struct Open {
    std::function<void(std::string)> send_text;
    std::function<void(std::optional<std::uint16_t>)> close;
};

struct FakePeer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    std::thread thread;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    Behaviour behaviour = Behaviour::Accept;     // guarded by mutex
    int refuse_status = 401;                     // guarded by mutex
    std::chrono::milliseconds upgrade_delay{0};  // guarded by mutex
    std::vector<PeerConnection> connections;     // guarded by mutex
    // An entry is reset to an empty Open when its connection ends, which on_newest_open treats as
    // closed.
    std::vector<Open> open;                      // guarded by mutex, by connection index
    std::size_t accepted = 0;                    // guarded by mutex
    std::atomic<bool> paused{false};
    // Type-erased so stalled sockets stay open, never read or answered, until the peer is
    // destroyed.
    std::vector<std::shared_ptr<void>> held;  // stalled sockets, peer thread only

    template <class Stream>
    asio::awaitable<void> upgrade_and_read(Stream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [read_ec, read_size] = co_await http::async_read(stream, buffer, request, kTuple);
        if (read_ec) co_return;
        // Settings are copied under the lock so the delay below waits without holding the mutex.
        Behaviour mode;
        int status;
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(mutex);
            mode = behaviour;
            status = refuse_status;
            delay = upgrade_delay;
        }
        if (delay.count() > 0) {
            asio::steady_timer wait(io, delay);
            co_await wait.async_wait(kTuple);
        }
        // The delay applies to refusals and accepts alike; the Behaviour here is read after the
        // request, separately from the one session read.
        if (mode == Behaviour::Refuse) {
            // 11 is HTTP/1.1; returning afterwards destroys the stream and drops the connection.
            http::response<http::string_body> response{static_cast<http::status>(status), 11};
            response.body() = "refused";
            response.prepare_payload();
            response.keep_alive(false);
            auto [write_ec, write_size] = co_await http::async_write(stream, response, kTuple);
            (void)write_ec;
            co_return;
        }
        // The WebSocket wraps a reference, so it relies on the stream living in the session
        // coroutine's frame.
        auto ws = std::make_shared<websocket::stream<Stream&>>(stream);
        auto [accept_ec] = co_await ws->async_accept(request, kTuple);
        if (accept_ec) co_return;
        std::size_t index;
        {
            std::lock_guard lock(mutex);
            index = connections.size();
            // The record and its Open entry are appended under one lock, so both share the same
            // index.
            connections.push_back({std::string(request.target()), {}, {}, {}, false});
            auto* io_ptr = &io;
            auto outbox = std::make_shared<Outbox<websocket::stream<Stream&>>>();
            outbox->socket = ws;
            open.push_back(
                Open{[io_ptr, outbox](std::string text) {
                         asio::post(*io_ptr, [outbox, text = std::move(text)] {
                             outbox->push(Item{text, {}});
                         });
                     },
                     [io_ptr, outbox](std::optional<std::uint16_t> code) {
                         asio::post(*io_ptr, [outbox, code] {
                             outbox->push(Item{{}, code ? *code : std::uint16_t{0}, true});
                         });
                     }});
        }
        beast::flat_buffer message;
        while (true) {
            // While paused, polls every 5 ms without reading, so the client's sends back up.
            while (paused.load()) {
                asio::steady_timer wait(io, std::chrono::milliseconds(5));
                co_await wait.async_wait(kTuple);
            }
            message.clear();
            auto [ec, size] = co_await ws->async_read(message, kTuple);
            std::lock_guard lock(mutex);
            auto& record = connections[index];
            if (ec) {
                // Only a close frame from the client counts as closed_by_client; any other read
                // error leaves it false.
                record.closed_by_client = ec == websocket::error::closed;
                open[index] = Open{};
                co_return;
            }
            auto data = beast::buffers_to_string(message.data());
            // Binary payloads are concatenated while frame_sizes keeps their boundaries, e.g.
            // frames of 320 and 160 bytes give 480 audio bytes and sizes {320, 160}.
            if (ws->got_text()) {
                record.texts.push_back(std::move(data));
            } else {
                record.audio.insert(record.audio.end(), data.begin(), data.end());
                record.frame_sizes.push_back(data.size());
            }
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        Behaviour mode;
        {
            std::lock_guard lock(mutex);
            ++accepted;
            mode = behaviour;
        }
        // Counted before this check, so stalled connections still show in accepted_count.
        if (mode == Behaviour::Stall) {
            held.push_back(std::make_shared<tcp::socket>(std::move(socket)));
            co_return;
        }
        if (tls) {
            ssl::stream<tcp::socket> stream(std::move(socket), *tls);
            auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
            if (ec) co_return;
            co_await upgrade_and_read(stream);
        } else {
            co_await upgrade_and_read(socket);
        }
    }

    // Each connection runs in its own detached coroutine so accepting continues; the loop ends on
    // the first accept error.
    asio::awaitable<void> accept_loop() {
        while (true) {
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ec) co_return;
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }
};

FakePeer::FakePeer(std::string cert_file, std::string key_file) : m_impl(std::make_unique<Impl>()) {
    // TLS is chosen by the certificate path alone; the key path is then required by
    // use_private_key_file.
    if (!cert_file.empty()) {
        m_impl->tls.emplace(ssl::context::tls_server);
        m_impl->tls->use_certificate_chain_file(cert_file);
        m_impl->tls->use_private_key_file(key_file, ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, read back from the bound acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

// The thread is joined here, before the Impl it uses is destroyed.
FakePeer::~FakePeer() {
    m_impl->io.stop();
    m_impl->thread.join();
}

std::uint16_t FakePeer::port() const {
    return m_impl->port;
}

std::string FakePeer::base_url(const std::string& host) const {
    return fmt::format("{}://{}:{}", m_impl->tls ? "wss" : "ws", host, m_impl->port);
}

void FakePeer::set_behaviour(Behaviour behaviour, int refuse_status) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->behaviour = behaviour;
    m_impl->refuse_status = refuse_status;
}

// The client may see the upgrade answered before the peer has registered the connection:
// wait a moment for one to be open.
template <class Act>
static void on_newest_open(FakePeer::Impl& impl, Act act) {
    // Searches newest first for an entry that is still open and acts on it under the lock; after
    // about 5 seconds without one, it returns having done nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        {
            std::lock_guard lock(impl.mutex);
            for (auto it = impl.open.rbegin(); it != impl.open.rend(); ++it) {
                if (it->send_text) {
                    act(*it);
                    return;
                }
            }
        }
        if (std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void FakePeer::send_text(const std::string& text) {
    // The text is copied into work posted to the peer thread before this returns.
    on_newest_open(*m_impl, [&](Open& open) { open.send_text(text); });
}

void FakePeer::close(std::optional<std::uint16_t> code) {
    on_newest_open(*m_impl, [&](Open& open) { open.close(code); });
}

void FakePeer::set_upgrade_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->upgrade_delay = delay;
}

void FakePeer::pause_reading(bool paused) {
    m_impl->paused.store(paused);
}

std::vector<PeerConnection> FakePeer::connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

std::size_t FakePeer::connection_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections.size();
}

std::size_t FakePeer::accepted_count() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->accepted;
}

// Concatenates audio in connection order.
std::vector<std::uint8_t> FakePeer::all_audio() const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<std::uint8_t> out;
    for (const auto& connection : m_impl->connections)
        out.insert(out.end(), connection.audio.begin(), connection.audio.end());
    return out;
}

}  // namespace cloud_streaming::testing

namespace cloud_streaming::testing {

std::size_t FakePeer::audio_bytes() const {
    std::lock_guard lock(m_impl->mutex);
    std::size_t total = 0;
    for (const auto& connection : m_impl->connections) total += connection.audio.size();
    return total;
}

}  // namespace cloud_streaming::testing
