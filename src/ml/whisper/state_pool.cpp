#include "ml/whisper/state_pool.h"

#include "ml/whisper/context.h"
#include "ml/whisper/state.h"

namespace ml::whisper {

StatePool::StatePool(std::shared_ptr<const Context> context, size_t max_idle)
    : m_context(std::move(context)), m_max_idle(max_idle) {}

StatePool::~StatePool() = default;

Result<std::unique_ptr<State>> StatePool::take() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto state = std::move(m_idle.back());
            m_idle.pop_back();
            return state;
        }
    }
    return State::create(*m_context);
}

void StatePool::give_back(std::unique_ptr<State> state) {
    if (!state) return;
    std::unique_lock lock(m_mutex);
    if (m_idle.size() < m_max_idle) m_idle.push_back(std::move(state));
    lock.unlock();
    // A state beyond the limit is freed here, outside the lock.
}

size_t StatePool::idle() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

}  // namespace ml::whisper
