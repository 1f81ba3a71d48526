#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ipc/lifeline.h"

// The event bus: named events with JSON payloads, sent to every window (or to one window by
// label) and to native listeners. Payloads keep their keys in the order the sender wrote them.
// Emission never waits for a window and never fails the sender. Thread-safety: any thread or task.
// Listener callbacks run on the emitting thread and must be short (start a task for real work).
namespace ipc {

// Who emitted: native code, or a page through the event plugin. Native listeners that start
// privileged work check it, since any window can emit any name.
enum class Origin { Native, Page };

struct Event {
    std::string name;
    std::uint64_t id = 0;                   // running number of the emission
    const nlohmann::ordered_json* payload;  // valid during the callback only
    std::string_view target;                // the window label of an emit-to, else empty
    Origin origin = Origin::Native;         // where the emission came from
};

using ListenerId = std::uint64_t;

// Where a window's events go; the transport registers one per connected page.
class WindowSink {
public:
    virtual ~WindowSink() = default;
    virtual std::string_view label() const = 0;
    virtual void deliver(const Event& event) = 0;
};

class EventBus {
public:
    EventBus();
    ~EventBus();

    // To every window and every native listener of the name.
    void emit(std::string_view name, const nlohmann::ordered_json& payload,
              Origin origin = Origin::Native);
    // To the windows with this label only, and to every native listener of the name (native
    // listeners have no label; Event::target tells them where it was addressed).
    void emit_to(std::string_view label, std::string_view name,
                 const nlohmann::ordered_json& payload, Origin origin = Origin::Native);
    // The same as emit.
    void emit_ordered(std::string_view name, const nlohmann::ordered_json& payload);

    // Native listeners. `once` removes itself before its first call.
    ListenerId listen(std::string name, std::function<void(const Event&)> handler);
    ListenerId once(std::string name, std::function<void(const Event&)> handler);
    void unlisten(ListenerId id);

    // Windows. remove_window returns once no emission in flight can still reach the sink, nor
    // holds it; the sink must stay alive until then. It must not be called from a deliver.
    void add_window(std::shared_ptr<WindowSink> sink);
    void remove_window(const WindowSink* sink);

    std::weak_ptr<Lifeline> lifeline() const { return m_lifeline; }

private:
    struct Listener {
        std::string name;
        std::function<void(const Event&)> handler;
        bool once = false;
    };
    void send(std::string_view label, std::string_view name, const nlohmann::ordered_json& payload,
              Origin origin);

    std::shared_ptr<Lifeline> m_lifeline = std::make_shared<Lifeline>();
    std::atomic<std::uint64_t> m_next_event{1};
    std::mutex m_mutex;
    ListenerId m_next_listener = 1;                               // guarded by m_mutex
    std::map<ListenerId, std::shared_ptr<Listener>> m_listeners;  // guarded by m_mutex
    std::vector<std::shared_ptr<WindowSink>> m_windows;           // guarded by m_mutex
    std::size_t m_delivering = 0;  // emissions now delivering to windows; guarded by m_mutex
    std::condition_variable m_delivered;
};

}  // namespace ipc
