#include "net/inbox_core.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace net {

namespace asio = boost::asio;

InboxCore::InboxCore(asio::io_context& network) : m_network(network), m_timer(network) {}

void InboxCore::add_sender() {
    std::lock_guard lock(m_mutex);
    ++m_senders;
}

void InboxCore::drop_sender() {
    std::lock_guard lock(m_mutex);
    if (--m_senders == 0) wake_locked();
}

void InboxCore::poke() {
    std::lock_guard lock(m_mutex);
    wake_locked();
}

void InboxCore::arm() {
    std::lock_guard lock(m_mutex);
    m_waiting = true;
}

bool InboxCore::receiver_alive() {
    std::lock_guard lock(m_mutex);
    return m_receiver_alive;
}

asio::awaitable<void> InboxCore::sleep(Clock::time_point deadline) {
    m_timer.expires_at(deadline);
    auto [ec] = co_await m_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    // Woken or timed out, the task is awake: a later arrival need not post a wake.
    std::lock_guard lock(m_mutex);
    m_waiting = false;
}

void InboxCore::wake_locked() {
    if (!m_waiting) return;
    m_waiting = false;
    // Runs on the task's own thread after its wait has begun, so no wake is lost.
    asio::post(m_network, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->m_timer.cancel();
    });
}

}  // namespace net
