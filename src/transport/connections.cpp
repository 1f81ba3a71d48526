// The server's open connections and the cap on them.
#include <boost/asio/post.hpp>

#include "transport/detail/server_impl.h"

namespace transport::detail {

std::shared_ptr<Connection> Connections::admit(boost::asio::any_io_executor executor,
                                               std::size_t cap) {
    std::lock_guard lock(m_mutex);
    // Those already on their way out do not count.
    if (m_open.size() - m_evicting >= cap) {
        // Connections that never had a request answered go first: a crowd of them must not
        // push out a page's kept-alive connection.
        std::shared_ptr<Connection> oldest;
        for (bool served : {false, true}) {
            for (const auto& connection : m_open) {
                if (connection->idle && !connection->evicting && connection->served == served) {
                    oldest = connection;
                    break;
                }
            }
            if (oldest) break;
        }
        if (!oldest) return nullptr;
        oldest->evicting = true;
        ++m_evicting;
        boost::asio::post(oldest->executor, [this, oldest] {
            // It may have started a request meanwhile: a busy connection is left alone.
            {
                std::lock_guard relock(m_mutex);
                if (!oldest->idle) {
                    if (oldest->evicting) {
                        oldest->evicting = false;
                        --m_evicting;
                    }
                    return;
                }
            }
            if (oldest->socket) {
                boost::system::error_code ignored;
                oldest->socket->close(ignored);
            }
        });
    }
    auto connection = std::make_shared<Connection>(std::move(executor));
    m_open.push_back(connection);
    connection->position = std::prev(m_open.end());
    return connection;
}

void Connections::set_busy(Connection& connection) {
    std::lock_guard lock(m_mutex);
    connection.idle = false;
}

void Connections::set_idle(Connection& connection) {
    std::lock_guard lock(m_mutex);
    connection.idle = true;
    connection.served = true;
    m_open.splice(m_open.end(), m_open, connection.position);
}

void Connections::remove(Connection& connection) {
    std::lock_guard lock(m_mutex);
    connection.idle = false;
    if (connection.evicting) {
        connection.evicting = false;
        --m_evicting;
    }
    m_open.erase(connection.position);
}

std::size_t Connections::size() const {
    std::lock_guard lock(m_mutex);
    return m_open.size();
}

}  // namespace transport::detail
