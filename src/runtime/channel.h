#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.h"

// An unbounded multi-producer channel. send() never blocks and works from any thread (audio
// threads included, at the cost of one allocation per item); a task awaits recv(). recv()
// answers empty once every sender is gone and the queue is drained.
// Thread-safety: senders on any thread; one receiving task at a time.
namespace runtime {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
    std::coroutine_handle<> waiter;
    LocalsPtr waiter_locals;

    void wake(std::unique_lock<std::mutex>& lock) {
        auto handle = std::exchange(waiter, {});
        auto locals = std::move(waiter_locals);
        lock.unlock();
        if (handle) schedule(handle, std::move(locals));
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    Sender(const Sender& other) : Sender(other.m_state) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() {
        if (!m_state) return;
        std::unique_lock lock(m_state->mutex);
        if (--m_state->senders == 0) m_state->wake(lock);
    }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->receiver_alive) return false;
        m_state->queue.push_back(std::move(value));
        m_state->wake(lock);
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        m_state->queue.clear();
    }

    struct RecvAwaiter {
        detail::ChannelState<T>& state;
        bool await_ready() {
            std::lock_guard lock(state.mutex);
            return !state.queue.empty() || state.senders == 0;
        }
        bool await_suspend(std::coroutine_handle<> handle) {
            std::lock_guard lock(state.mutex);
            if (!state.queue.empty() || state.senders == 0) return false;
            state.waiter = handle;
            state.waiter_locals = detail::current_locals();
            return true;
        }
        std::optional<T> await_resume() {
            std::lock_guard lock(state.mutex);
            if (state.queue.empty()) return std::nullopt;
            T value = std::move(state.queue.front());
            state.queue.pop_front();
            return value;
        }
    };
    // The next value, or empty when the channel is closed and drained.
    RecvAwaiter recv() { return RecvAwaiter{*m_state}; }

    // A value if one is waiting now.
    std::optional<T> try_recv() {
        std::lock_guard lock(m_state->mutex);
        if (m_state->queue.empty()) return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    // Every sender is gone and nothing is left to receive.
    bool closed() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->queue.empty() && m_state->senders == 0;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runtime
