#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pulse/server_info.h"
#include "result.h"

// The process's one connection to the sound server (PulseAudio, or PipeWire through its
// pulse server), on a threaded main loop of its own. It keeps a snapshot of the server's
// defaults, devices and streams current through one subscription and fans each change out
// to listeners after the snapshot has been refreshed.
// Lifetime: process-wide, connected on first use and again after the server went away.
// Thread-safety: any thread. Listeners run on the sound server's thread: they must return
// quickly and must not call add_listener or remove_listener.
namespace platform::pulse {

enum class Facility : std::uint8_t { Sink, Source, SinkInput, SourceOutput, Server };

class SharedContext {
public:
    using Listener = std::function<void(Facility)>;

    static SharedContext& instance();

    // The current snapshot. Errors: "connect to sound server: <cause>".
    [[nodiscard]] Result<ServerSnapshot> snapshot();
    // Registers a listener (connecting when needed); the id removes it.
    [[nodiscard]] Result<std::uint64_t> add_listener(Listener listener);
    // After it returns the listener is not running and is never called again.
    void remove_listener(std::uint64_t id);

    ~SharedContext();

private:
    SharedContext();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform::pulse
