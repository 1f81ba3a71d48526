#include "cloud_streaming/detail/inbox.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cloud_streaming::detail {

boost::asio::awaitable<void> Inbox::sleep(Clock::time_point deadline) {
    m_wake.expires_at(deadline);
    auto [ec] = co_await m_wake.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
}

void Inbox::wake_locked() {
    if (!m_waiting) return;
    m_waiting = false;
    // Runs on the task's own thread after its wait has begun, so no wake is lost.
    boost::asio::post(network_context(), [self = shared_from_this()] { self->m_wake.cancel(); });
}

}  // namespace cloud_streaming::detail
