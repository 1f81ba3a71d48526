#include "shell/launch_relay.h"

namespace shell {

void LaunchRelay::arrive(Launch launch) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    if (m_receiver) {
        m_receiver(std::move(launch));
    } else {
        m_waiting.push_back(std::move(launch));
    }
}

void LaunchRelay::open(std::function<void(Launch)> receiver) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_receiver = std::move(receiver);
    // Under the same lock: a launch arriving meanwhile waits for the kept ones to go first.
    while (!m_waiting.empty()) {
        m_receiver(std::move(m_waiting.front()));
        m_waiting.pop_front();
    }
}

void LaunchRelay::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_receiver = nullptr;
    m_waiting.clear();
}

}  // namespace shell
