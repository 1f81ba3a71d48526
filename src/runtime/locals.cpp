/*
 * Task-local values are held as immutable binding sets keyed by address. with() builds a new set
 * from a base plus one binding, find() scans the set, and a thread_local pointer holds the set of
 * whatever task the runtime is resuming on this thread.
 */
#include "runtime/locals.h"

namespace runtime {
namespace {
thread_local LocalsPtr t_current;
}

std::shared_ptr<const Locals> Locals::with(const std::shared_ptr<const Locals>& base,
                                           const void* key, std::shared_ptr<const void> value) {
    auto next = std::make_shared<Locals>();
    if (base) {
        for (const auto& entry : base->m_entries) {
            // Any old binding for the same key is dropped, so each key appears once and the newest
            // value shadows the old one.
            if (entry.first != key) next->m_entries.push_back(entry);
        }
    }
    next->m_entries.emplace_back(key, std::move(value));
    return next;
}

const void* Locals::find(const void* key) const {
    for (const auto& [k, v] : m_entries) {
        if (k == key) return v.get();
    }
    return nullptr;
}

namespace detail {
const LocalsPtr& current_locals() {
    return t_current;
}
void set_current_locals(LocalsPtr locals) {
    t_current = std::move(locals);
}
}  // namespace detail

}  // namespace runtime
