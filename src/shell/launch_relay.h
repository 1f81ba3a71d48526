#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "shell/single_instance.h"

// Holds the later launches that arrive while the application is still setting up, and hands
// them on, in arrival order, once a receiver is there; afterwards each goes on at once.
// Lifetime: outlives the single-instance listener that feeds it.
// Thread-safety: any thread; the receiver runs on the calling thread, under the relay's lock
// (it must not call back into the relay).
namespace shell {

class LaunchRelay {
public:
    // To the receiver when there is one, else kept for it. After close(): dropped.
    void arrive(Launch launch);
    // Sets the receiver and hands it the kept launches first.
    void open(std::function<void(Launch)> receiver);
    // Drops the receiver for good (the application is ending).
    void close();

private:
    std::mutex m_mutex;
    std::function<void(Launch)> m_receiver;  // guarded by m_mutex
    std::deque<Launch> m_waiting;            // guarded by m_mutex
    bool m_closed = false;                   // guarded by m_mutex
};

}  // namespace shell
