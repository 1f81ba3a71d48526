#pragma once

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "ipc/lifeline.h"

// Managed states, registered once by type and looked up by commands and tasks.
// Thread-safety: any thread.
namespace ipc {

class StateRegistry {
public:
    StateRegistry() = default;
    ~StateRegistry() { m_lifeline->end(); }
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;

    std::weak_ptr<Lifeline> lifeline() const { return m_lifeline; }

    // Registers `state` under its type; false (and nothing changes) when one is already there.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::unique_lock lock(m_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    // The registered state of type T, or null.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::shared_lock lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    std::shared_ptr<Lifeline> m_lifeline = std::make_shared<Lifeline>();
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;  // guarded by m_mutex
};

}  // namespace ipc
