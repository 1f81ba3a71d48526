#include "ipc/events.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "logging/log.h"

namespace ipc {

EventBus::EventBus() = default;
EventBus::~EventBus() {
    m_lifeline->end();
}

void EventBus::emit(std::string_view name, const nlohmann::ordered_json& payload, Origin origin) {
    send({}, name, payload, origin);
}

void EventBus::emit_to(std::string_view label, std::string_view name,
                       const nlohmann::ordered_json& payload, Origin origin) {
    send(label, name, payload, origin);
}

void EventBus::emit_ordered(std::string_view name, const nlohmann::ordered_json& payload) {
    send({}, name, payload, Origin::Native);
}

void EventBus::send(std::string_view label, std::string_view name,
                    const nlohmann::ordered_json& payload, Origin origin) {
    std::vector<std::shared_ptr<WindowSink>> windows;
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& window : m_windows) {
            if (label.empty() || window->label() == label) windows.push_back(window);
        }
        if (!windows.empty()) ++m_delivering;
        for (auto it = m_listeners.begin(); it != m_listeners.end();) {
            if (it->second->name == name) {
                listeners.push_back(it->second);
                if (it->second->once) {
                    it = m_listeners.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    Event event{std::string(name), m_next_event.fetch_add(1), &payload, label, origin};
    if (!windows.empty()) {
        // Counted out even when a deliver throws, and only once the copies are gone.
        struct Delivered {
            EventBus& bus;
            std::vector<std::shared_ptr<WindowSink>>& windows;
            ~Delivered() {
                windows.clear();
                std::lock_guard lock(bus.m_mutex);
                if (--bus.m_delivering == 0) bus.m_delivered.notify_all();
            }
        } delivered{*this, windows};
        for (const auto& window : windows) window->deliver(event);
    }
    for (const auto& listener : listeners) {
        try {
            listener->handler(event);
        } catch (const std::exception& e) {
            logging::error("ipc", "listener of {} failed: {}", name, e.what());
        }
    }
}

ListenerId EventBus::listen(std::string name, std::function<void(const Event&)> handler) {
    std::lock_guard lock(m_mutex);
    auto id = m_next_listener++;
    m_listeners.emplace(
        id, std::make_shared<Listener>(Listener{std::move(name), std::move(handler), false}));
    return id;
}

ListenerId EventBus::once(std::string name, std::function<void(const Event&)> handler) {
    std::lock_guard lock(m_mutex);
    auto id = m_next_listener++;
    m_listeners.emplace(
        id, std::make_shared<Listener>(Listener{std::move(name), std::move(handler), true}));
    return id;
}

void EventBus::unlisten(ListenerId id) {
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

void EventBus::add_window(std::shared_ptr<WindowSink> sink) {
    std::lock_guard lock(m_mutex);
    m_windows.push_back(std::move(sink));
}

void EventBus::remove_window(const WindowSink* sink) {
    std::unique_lock lock(m_mutex);
    std::erase_if(m_windows, [sink](const auto& window) { return window.get() == sink; });
    m_delivered.wait(lock, [this] { return m_delivering == 0; });
}

}  // namespace ipc
