#pragma once

#include <chrono>
#include <thread>

// Waiting in tests for work that other threads finish. Header-only, tests only.
namespace testing_support {

// Polls `done` until it holds; false when it still does not after `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
