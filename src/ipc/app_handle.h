#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ipc/events.h"
#include "ipc/state_registry.h"

namespace shell {
class Shell;
}

// The shared application handle: events, managed states and the desktop shell. Cheap to copy;
// the objects it points to live for the whole run.
// Thread-safety: any thread.
namespace ipc {

class AppHandle {
public:
    AppHandle() = default;
    AppHandle(EventBus& events, StateRegistry& states, shell::Shell* shell = nullptr)
        : m_events(&events), m_states(&states), m_shell(shell) {}

    EventBus& events() const { return *m_events; }
    StateRegistry& states() const { return *m_states; }
    // Null only in tests that run without a shell.
    shell::Shell* shell() const { return m_shell; }

    // Emits to every window; a failure is logged, never raised.
    void emit(std::string_view name, const nlohmann::json& payload) const;
    void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload) const;

    template <class T>
    std::shared_ptr<T> state() const {
        return m_states->try_get<T>();
    }

private:
    EventBus* m_events = nullptr;
    StateRegistry* m_states = nullptr;
    shell::Shell* m_shell = nullptr;
};

}  // namespace ipc
