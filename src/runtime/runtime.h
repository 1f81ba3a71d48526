#pragma once

#include <chrono>
#include <coroutine>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/task.h"

// The process's async runtime: a multi-threaded executor for tasks, and a blocking pool for
// long synchronous work. One runtime per process, started on first use (or by start()).
// Thread-safety: every function here may be called from any thread.
namespace runtime {

// Starts the runtime with `threads` executor threads (0: one per core, at least 2). Later
// calls do nothing. Use is safe without it: the first use starts the default size.
void start(unsigned threads = 0);
// Stops the executor threads after the work queued so far; tasks still suspended are dropped.
void shutdown();

namespace detail {
// Resumes `handle` on an executor thread with `locals` as its task-local values.
void schedule(std::coroutine_handle<> handle, LocalsPtr locals);
void schedule_after(std::chrono::steady_clock::duration delay, std::coroutine_handle<> handle,
                    LocalsPtr locals);
// Runs `work` on an executor thread.
void post(std::function<void()> work);
// Runs `work` on a thread of the blocking pool.
void post_blocking(std::function<void()> work);
// Reports a task that ended with an exception (logged, never rethrown).
void report_escaped_exception(std::exception_ptr exception) noexcept;

// A coroutine frame that drives one task to its end and frees itself.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept {
            return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { report_escaped_exception(std::current_exception()); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class T, class Done>
Detached drive(Task<T> task, Done done) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        done();
    } else {
        done(co_await std::move(task));
    }
}
}  // namespace detail

// Runs `task` on the runtime on its own; it starts with no task-local values.
void spawn(Task<void> task);
// Runs `task` on the runtime on its own, carrying the calling task's task-local values.
void spawn_inherit(Task<void> task);

namespace detail {
template <class T>
Task<void> fulfil(Task<T> task, std::promise<T>* result) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result->set_value();
        } else {
            result->set_value(co_await std::move(task));
        }
    } catch (...) {
        result->set_exception(std::current_exception());
    }
}
}  // namespace detail

// Runs `task` on the runtime and waits on this thread for its value. Never call it from an
// executor thread: it would block one of them.
template <class T>
T block_on(Task<T> task) {
    std::promise<T> result;
    auto future = result.get_future();
    spawn(detail::fulfil(std::move(task), &result));
    return future.get();
}

// Suspends the calling task for `delay`.
struct SleepAwaiter {
    std::chrono::steady_clock::duration delay;
    bool await_ready() const noexcept { return delay <= delay.zero(); }
    void await_suspend(std::coroutine_handle<> handle) {
        detail::schedule_after(delay, handle, detail::current_locals());
    }
    void await_resume() const noexcept {}
};
inline SleepAwaiter sleep(std::chrono::steady_clock::duration delay) {
    return {delay};
}

// Requeues the calling task behind the work already waiting.
struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        detail::schedule(handle, detail::current_locals());
    }
    void await_resume() const noexcept {}
};
inline YieldAwaiter yield_now() {
    return {};
}

// Runs `work` on the blocking pool; the task resumes on an executor thread with its value.
// The calling task's task-local values are visible to `work`.
// Name the callable before awaiting: g++ 12 destroys a lambda (or other aggregate) temporary
// inside a co_await expression twice, so `co_await spawn_blocking([ptr] {...})` with captures
// that own something corrupts memory. Write `auto job = [ptr] {...};` then
// `co_await spawn_blocking(std::move(job))`.
template <class F, class R = std::invoke_result_t<F&>>
Task<R> spawn_blocking(F work) {
    struct Awaiter {
        F& work;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr exception;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            auto locals = detail::current_locals();
            detail::post_blocking([this, handle, locals]() mutable {
                detail::set_current_locals(locals);
                try {
                    if constexpr (std::is_void_v<R>) {
                        work();
                        value.emplace(true);
                    } else {
                        value.emplace(work());
                    }
                } catch (...) {
                    exception = std::current_exception();
                }
                detail::set_current_locals(nullptr);
                detail::schedule(handle, std::move(locals));
            });
        }
        R await_resume() {
            if (exception) std::rethrow_exception(exception);
            if constexpr (!std::is_void_v<R>) return std::move(*value);
        }
    };
    // A named awaiter: g++ 12 mishandles non-trivial temporaries inside co_await.
    Awaiter awaiter{work, {}, {}};
    co_return co_await awaiter;
}

}  // namespace runtime
