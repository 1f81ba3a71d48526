#pragma once

#include <memory>
#include <shared_mutex>

// Lets handles that outlive an object (a task that holds an AppHandle after a test's bus is
// gone) find out safely that it is gone. The owner marks it dead in its destructor.
namespace ipc {

struct Lifeline {
    std::shared_mutex mutex;
    bool alive = true;  // guarded by mutex

    void end() {
        std::unique_lock lock(mutex);
        alive = false;
    }
};

}  // namespace ipc
