/*
 * Passes one value between threads through a shared state guarded by a mutex. The sender either
 * stores a value and calls finish, or, when destroyed unsent, calls finish with no value. finish
 * marks the state closed and schedules the parked receiver, if any, with the task-local values
 * saved when it suspended. The receiver is the awaitable itself: await_ready and await_suspend
 * check closed under the lock, and await_resume moves out whatever value is there.
 */
#pragma once

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.h"

// A value sent once from any thread to one awaiting task. The receiver gets an empty optional
// when the sender is dropped without sending.
// Thread-safety: the sender and the receiver may live on different threads.
namespace runtime {

namespace detail {
template <class T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool closed = false;
    std::coroutine_handle<> waiter;
    LocalsPtr waiter_locals;

    // The lock is released before scheduling, so the resumed receiver, which takes the same mutex
    // in await_resume, does not wait on this thread.
    void finish(std::unique_lock<std::mutex>& lock) {
        closed = true;
        auto handle = std::exchange(waiter, {});
        auto locals = std::move(waiter_locals);
        lock.unlock();
        if (handle) schedule(handle, std::move(locals));
    }
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    ~OneShotSender() { close(); }

    // Delivers `value`; later sends are ignored.
    void send(T value) {
        // A sender that has already sent, closed or been moved from holds null, so a second send
        // or the destructor's close does nothing.
        if (!m_state) return;
        std::unique_lock lock(m_state->mutex);
        if (!m_state->closed) {
            m_state->value.emplace(std::move(value));
            m_state->finish(lock);
        }
        // Releasing the state here means the destructor's close sees null and cannot call finish a
        // second time.
        m_state.reset();
    }

private:
    void close() {
        if (!m_state) return;
        std::unique_lock lock(m_state->mutex);
        if (!m_state->closed) m_state->finish(lock);
        m_state.reset();
    }
    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
        : m_state(std::move(state)) {}

    bool await_ready() {
        std::lock_guard lock(m_state->mutex);
        return m_state->closed;
    }
    // closed is checked again under the lock because the sender may finish between await_ready and
    // here. Returning false resumes at once instead of parking a handle that nobody would
    // schedule.
    bool await_suspend(std::coroutine_handle<> handle) {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed) return false;
        m_state->waiter = handle;
        m_state->waiter_locals = detail::current_locals();
        return true;
    }
    std::optional<T> await_resume() {
        std::lock_guard lock(m_state->mutex);
        return std::move(m_state->value);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace runtime
