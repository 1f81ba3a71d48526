#include "runtime/sync.h"

#include "logging/log.h"
#include "runtime/runtime.h"

namespace runtime {

Semaphore::Semaphore(std::size_t permits, std::string name)
    : m_permits(permits), m_name(std::move(name)) {}

bool Semaphore::try_take(std::size_t count) {
    std::lock_guard lock(m_mutex);
    if (m_waiters.empty() && m_permits >= count) {
        m_permits -= count;
        return true;
    }
    return false;
}

bool Semaphore::try_acquire(Permit& out, std::size_t count) {
    if (!try_take(count)) return false;
    out = Permit(this, count);
    return true;
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(m_mutex);
    return m_permits;
}

bool Semaphore::enqueue(std::coroutine_handle<> handle, std::size_t count) {
    std::lock_guard lock(m_mutex);
    if (m_waiters.empty() && m_permits >= count) {
        m_permits -= count;
        return false;
    }
    m_waiters.push_back({handle, detail::current_locals(), count, true});
    return true;
}

void Semaphore::give_back(std::size_t count) {
    std::vector<detail::Waiter> ready;
    {
        std::lock_guard lock(m_mutex);
        m_permits += count;
        while (!m_waiters.empty() && m_waiters.front().count <= m_permits) {
            m_permits -= m_waiters.front().count;
            ready.push_back(std::move(m_waiters.front()));
            m_waiters.pop_front();
        }
    }
    for (auto& waiter : ready) detail::schedule(waiter.handle, std::move(waiter.locals));
}

bool AsyncMutex::Core::try_lock(bool exclusive) {
    std::lock_guard lock(m_mutex);
    if (!m_waiters.empty() || m_writer) return false;
    if (exclusive) {
        if (m_readers > 0) return false;
        m_writer = true;
    } else {
        ++m_readers;
    }
    return true;
}

bool AsyncMutex::Core::enqueue(std::coroutine_handle<> handle, bool exclusive) {
    std::lock_guard lock(m_mutex);
    if (m_waiters.empty() && !m_writer && (!exclusive || m_readers == 0)) {
        if (exclusive) {
            m_writer = true;
        } else {
            ++m_readers;
        }
        return false;
    }
    m_waiters.push_back({handle, detail::current_locals(), 1, exclusive});
    return true;
}

void AsyncMutex::Core::unlock(bool exclusive, bool failed) {
    std::unique_lock lock(m_mutex);
    if (exclusive) {
        m_writer = false;
    } else {
        --m_readers;
    }
    if (failed) m_failed = true;
    wake_next(lock);
}

// Hands the lock to the waiters at the front: one writer, or every reader before the next
// writer.
void AsyncMutex::Core::wake_next(std::unique_lock<std::mutex>& lock) {
    std::vector<detail::Waiter> ready;
    while (!m_waiters.empty() && !m_writer) {
        auto& next = m_waiters.front();
        if (next.exclusive) {
            if (m_readers > 0) break;
            m_writer = true;
        } else {
            ++m_readers;
        }
        ready.push_back(std::move(next));
        m_waiters.pop_front();
    }
    lock.unlock();
    for (auto& waiter : ready) detail::schedule(waiter.handle, std::move(waiter.locals));
}

void AsyncMutex::Core::note_takeover() {
    std::lock_guard lock(m_mutex);
    if (!m_failed) return;
    m_failed = false;
    logging::warn("runtime", "{}: previous holder failed while holding it; taking it over", m_name);
}

}  // namespace runtime
