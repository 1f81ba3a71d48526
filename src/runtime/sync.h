#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "runtime/locals.h"

// Locks for tasks: a waiting task is suspended, never a thread. Waiters are served in order.
// A holder that leaves its guard through an exception marks the lock as failed; the next
// taker logs that and takes it over (the data may be half-changed; callers decide).
// Thread-safety: any thread; a guard is released once, by whoever holds it.
namespace runtime {

namespace detail {
struct Waiter {
    std::coroutine_handle<> handle;
    LocalsPtr locals;
    std::size_t count = 1;  // permits wanted (semaphore) or 0 for a shared (read) waiter
    bool exclusive = true;
};
}  // namespace detail

class Semaphore {
public:
    explicit Semaphore(std::size_t permits, std::string name = "semaphore");
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    class Permit {
    public:
        Permit() = default;
        Permit(Semaphore* owner, std::size_t count) : m_owner(owner), m_count(count) {}
        Permit(Permit&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_count(other.m_count) {}
        Permit& operator=(Permit&& other) noexcept {
            release();
            m_owner = std::exchange(other.m_owner, nullptr);
            m_count = other.m_count;
            return *this;
        }
        ~Permit() { release(); }
        void release() {
            if (m_owner) std::exchange(m_owner, nullptr)->give_back(m_count);
        }

    private:
        Semaphore* m_owner = nullptr;
        std::size_t m_count = 0;
    };

    struct AcquireAwaiter {
        Semaphore& owner;
        std::size_t count;
        bool await_ready() { return owner.try_take(count); }
        bool await_suspend(std::coroutine_handle<> handle) { return owner.enqueue(handle, count); }
        Permit await_resume() { return Permit(&owner, count); }
    };
    AcquireAwaiter acquire(std::size_t count = 1) { return {*this, count}; }
    // A permit now, or an empty one (check with the bool form below) when none is free.
    bool try_acquire(Permit& out, std::size_t count = 1);
    std::size_t available() const;

private:
    bool try_take(std::size_t count);
    bool enqueue(std::coroutine_handle<> handle, std::size_t count);
    void give_back(std::size_t count);

    mutable std::mutex m_mutex;
    std::size_t m_permits;                 // guarded by m_mutex
    std::deque<detail::Waiter> m_waiters;  // guarded by m_mutex
    std::string m_name;
};

class AsyncMutex {
public:
    explicit AsyncMutex(std::string name = "mutex") : m_rw(std::move(name)) {}

    class Guard;
    struct LockAwaiter;
    LockAwaiter lock();
    // The lock now, or an empty guard when it is held (never waits).
    Guard try_lock();

private:
    friend class AsyncRwLock;
    class Core {
    public:
        explicit Core(std::string name) : m_name(std::move(name)) {}
        bool try_lock(bool exclusive);
        bool enqueue(std::coroutine_handle<> handle, bool exclusive);
        void unlock(bool exclusive, bool failed);
        void note_takeover();

    private:
        void wake_next(std::unique_lock<std::mutex>& lock);
        std::mutex m_mutex;
        std::size_t m_readers = 0;             // guarded by m_mutex
        bool m_writer = false;                 // guarded by m_mutex
        bool m_failed = false;                 // guarded by m_mutex
        std::deque<detail::Waiter> m_waiters;  // guarded by m_mutex
        std::string m_name;
    };
    Core m_rw;

public:
    class Guard {
    public:
        Guard() = default;
        Guard(Core* core, bool exclusive)
            : m_core(core), m_exclusive(exclusive), m_exceptions(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept
            : m_core(std::exchange(other.m_core, nullptr)),
              m_exclusive(other.m_exclusive),
              m_exceptions(other.m_exceptions) {}
        Guard& operator=(Guard&& other) noexcept {
            unlock();
            m_core = std::exchange(other.m_core, nullptr);
            m_exclusive = other.m_exclusive;
            m_exceptions = other.m_exceptions;
            return *this;
        }
        ~Guard() {
            if (m_core)
                std::exchange(m_core, nullptr)
                    ->unlock(m_exclusive, std::uncaught_exceptions() > m_exceptions);
        }
        void unlock() {
            if (m_core) std::exchange(m_core, nullptr)->unlock(m_exclusive, false);
        }
        explicit operator bool() const { return m_core != nullptr; }

    private:
        Core* m_core = nullptr;
        bool m_exclusive = true;
        int m_exceptions = 0;
    };

    struct LockAwaiter {
        Core& core;
        bool exclusive;
        bool await_ready() { return core.try_lock(exclusive); }
        bool await_suspend(std::coroutine_handle<> handle) {
            return core.enqueue(handle, exclusive);
        }
        Guard await_resume() {
            core.note_takeover();
            return Guard(&core, exclusive);
        }
    };
};

inline AsyncMutex::LockAwaiter AsyncMutex::lock() {
    return {m_rw, true};
}
inline AsyncMutex::Guard AsyncMutex::try_lock() {
    if (!m_rw.try_lock(true)) return Guard();
    m_rw.note_takeover();
    return Guard(&m_rw, true);
}

// Many readers or one writer; a waiting writer holds back readers that come after it.
class AsyncRwLock {
public:
    explicit AsyncRwLock(std::string name = "rwlock") : m_core(std::move(name)) {}
    using Guard = AsyncMutex::Guard;
    AsyncMutex::LockAwaiter read() { return {m_core, false}; }
    AsyncMutex::LockAwaiter write() { return {m_core, true}; }

private:
    AsyncMutex::Core m_core;
};

}  // namespace runtime
