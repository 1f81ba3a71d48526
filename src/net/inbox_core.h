#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

// The sleep-and-wake core that the inbox of a task on a network thread builds on.
// Include only in .cpp files: it pulls in Asio.
namespace net {

// What every task inbox shares, with the queues left to the inbox that derives from it: one
// mutex that guards the derived queues as well, the task's waiting flag, the count of senders
// (the last one to go wakes the task), whether the task still receives, and a timer on the
// task's network thread that a wake cancels. A sender changes a queue and calls wake_locked()
// under one lock; the task finds nothing and calls arm_locked() under the same lock before it
// sleeps, so an arrival in between is never lost. A wake may come without an arrival (the loop
// looks again). Owned by shared pointer (the task and its senders; a posted wake holds a weak
// one). Thread-safety: senders on any thread; sleep() on the network thread only.
class InboxCore : public std::enable_shared_from_this<InboxCore> {
public:
    using Clock = std::chrono::steady_clock;

    InboxCore(const InboxCore&) = delete;
    InboxCore& operator=(const InboxCore&) = delete;

    void add_sender();
    // The last sender's drop wakes the task.
    void drop_sender();
    // Wakes a sleeping task, for a change the inbox's queues do not carry.
    void poke();
    // Marks the task as about to sleep, for a wait that is not answered by a take: a timed
    // wait, or one for a change poke() reports.
    void arm();
    // Sleeps until a wake or `deadline`. Requires: the task armed itself since its last sleep
    // (arm(), or a take that found nothing). Network thread only.
    boost::asio::awaitable<void> sleep(Clock::time_point deadline = Clock::time_point::max());
    // False once the task has closed its receiving side.
    bool receiver_alive();

protected:
    // `network`: the thread the task runs on; it outlives the inbox.
    explicit InboxCore(boost::asio::io_context& network);
    ~InboxCore() = default;

    // Guards the derived queues and everything below.
    std::mutex& mutex() { return m_mutex; }

    // Requires: mutex() held.
    void wake_locked();
    void arm_locked() { m_waiting = true; }
    bool senders_gone_locked() const { return m_senders == 0; }
    bool receiver_alive_locked() const { return m_receiver_alive; }
    void close_receiver_locked() { m_receiver_alive = false; }

private:
    boost::asio::io_context& m_network;  // constant

    std::mutex m_mutex;
    int m_senders = 0;             // guarded by m_mutex
    bool m_receiver_alive = true;  // guarded by m_mutex
    bool m_waiting = false;        // guarded by m_mutex

    boost::asio::steady_timer m_timer;  // network thread only
};

}  // namespace net
