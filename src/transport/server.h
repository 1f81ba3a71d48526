#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "ipc/forward.h"
#include "result.h"

// The loopback HTTP and WebSocket server that every window talks through: the interface's
// assets, command calls (POST /ipc/<command>; a body that is not JSON reaches on_call with
// Call::args_error set) and events (WebSocket /events; each subscribe is answered once the
// subscription holds). Binds 127.0.0.1 only; every request must carry the launch token
// (session cookie or bearer header), and a foreign Host or Origin is refused. A request's
// header is checked before its body is read: a refused request gets its status without its
// body being read.
// Lifetime: stop() ends serving and closes the port; open connections close when the server is
// destroyed. Thread-safety: any thread.
namespace transport {

class AssetTable;

// What one client may take of the server. A request past a limit gets its status (400, 413,
// 431) and the connection closes; a connection past a time-out is closed.
struct ServerLimits {
    // The largest body: what the largest command call needs (audio samples or an image's bytes
    // as a JSON array of numbers). A larger Content-Length is refused with 413 at once.
    std::size_t body_bytes = 64u * 1024 * 1024;
    // Request line and header fields together; the chunked trailer is held to twice this.
    std::size_t header_bytes = 16u * 1024;
    std::chrono::milliseconds header_timeout{10'000};  // from connect, or first byte, to header end
    std::chrono::milliseconds idle_timeout{60'000};   // between requests of a kept-alive connection
    std::chrono::milliseconds body_timeout{120'000};  // the whole body
    std::chrono::milliseconds write_timeout{30'000};  // one response
    // Open connections. Past the cap the oldest idle connection is closed for a new one,
    // those that never had a request answered first (or the new one, when every open
    // connection is busy). Event sockets count and are never idle. start() raises the
    // process's descriptor limit for the cap where the system allows, else lowers the cap.
    std::size_t max_connections = 4096;
    // An event socket whose page does not read: past either bound its queued events are
    // dropped and the socket is closed with the policy status (the page reconnects).
    std::size_t event_queue_bytes = 16u * 1024 * 1024;
    std::size_t event_queue_messages = 1024;
};

struct ServerOptions {
    std::uint16_t port = 0;  // 0: a free port
    std::string token;       // the per-launch secret
    const AssetTable* assets = nullptr;
    std::string content_security_policy;
    // Small JSON documents served as they are at fixed paths behind the session (GET only).
    std::map<std::string, std::string, std::less<>> documents;
    ipc::EventBus* events = nullptr;
    // Receives every command call; it must answer through call.respond exactly once.
    std::function<void(ipc::Call)> on_call;
    // Whether a command's body text goes with its call (ipc::Call::text); unset: never.
    std::function<bool(std::string_view command)> keeps_text;
    // Whether a window may use an event operation ("plugin:event|emit" and the like).
    std::function<bool(std::string_view window, std::string_view command)> allows;
    unsigned threads = 2;  // event loops, a thread each
    ServerLimits limits;
};

class Server {
public:
    // Errors: "bind 127.0.0.1:<port>: <cause>".
    [[nodiscard]] static Result<std::unique_ptr<Server>> start(ServerOptions options);
    ~Server();

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT/?token=TOKEN": opening it starts a session.
    std::string launch_address() const;
    void stop();

    // Connections open now (HTTP and event sockets).
    std::size_t open_connections() const;

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A random token of 32 bytes, hex-encoded.
std::string make_token();

}  // namespace transport
