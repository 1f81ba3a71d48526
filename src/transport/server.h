#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "result.h"

namespace ipc {
class EventBus;
}

// The loopback HTTP and WebSocket server that every window talks through: the interface's
// assets, command calls (POST /ipc/<command>; a body that is not JSON reaches on_call with
// Call::args_error set) and events (WebSocket /events; each subscribe is answered once the
// subscription holds). Binds 127.0.0.1
// only; every request must carry the launch token (session cookie or bearer header), and a
// foreign Host or Origin is refused.
// Lifetime: stop() (or destruction) closes every connection. Thread-safety: any thread.
namespace transport {

class AssetTable;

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
    // Whether a window may use an event operation ("plugin:event|emit" and the like).
    std::function<bool(std::string_view window, std::string_view command)> allows;
    unsigned threads = 2;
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

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A random token of 32 bytes, hex-encoded.
std::string make_token();

}  // namespace transport
