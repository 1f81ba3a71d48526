#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/runtime.h"

// Awaits `task` for at most `limit`. Empty when the time ran out first; the task itself runs
// on to its end in the background and its value is dropped (tasks cannot be cancelled).
namespace runtime {

namespace detail {
template <class T>
struct TimeoutState {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::mutex mutex;
    bool finished = false;
    std::optional<Value> value;
    std::exception_ptr exception;
    std::coroutine_handle<> waiter;
    LocalsPtr locals;

    // The first of the task and the timer to arrive resumes the waiter.
    void arrive() {
        std::unique_lock lock(mutex);
        if (finished) return;
        finished = true;
        auto handle = std::exchange(waiter, {});
        lock.unlock();
        schedule(handle, locals);
    }
};

template <class T>
Task<void> run_for_timeout(Task<T> task, std::shared_ptr<TimeoutState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            std::lock_guard lock(state->mutex);
            if (!state->finished) state->value.emplace(true);
        } else {
            auto value = co_await std::move(task);
            std::lock_guard lock(state->mutex);
            if (!state->finished) state->value.emplace(std::move(value));
        }
    } catch (...) {
        std::lock_guard lock(state->mutex);
        if (!state->finished) state->exception = std::current_exception();
    }
    state->arrive();
}

template <class T>
Task<void> arrive_after(std::chrono::steady_clock::duration limit,
                        std::shared_ptr<TimeoutState<T>> state) {
    co_await sleep(limit);
    state->arrive();
}
}  // namespace detail

template <class T>
Task<std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>> with_timeout(
    std::chrono::steady_clock::duration limit, Task<T> task) {
    auto state = std::make_shared<detail::TimeoutState<T>>();
    struct Awaiter {
        std::shared_ptr<detail::TimeoutState<T>> state;
        std::chrono::steady_clock::duration limit;
        Task<T> task;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            state->waiter = handle;
            state->locals = detail::current_locals();
            // The waiter may resume (and free this awaiter) as soon as either is spawned.
            auto shared = state;
            auto delay = limit;
            auto work = std::move(task);
            spawn(detail::arrive_after(delay, shared));
            spawn_inherit(detail::run_for_timeout(std::move(work), std::move(shared)));
        }
        void await_resume() const noexcept {}
    };
    // A named awaiter: g++ 12 mishandles non-trivial temporaries inside co_await.
    Awaiter awaiter{state, limit, std::move(task)};
    co_await awaiter;
    std::lock_guard lock(state->mutex);
    if (state->exception) std::rethrow_exception(state->exception);
    co_return std::move(state->value);
}

}  // namespace runtime
