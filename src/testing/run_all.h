#pragma once

#include <utility>

#include "runtime/channel.h"
#include "runtime/runtime.h"
#include "runtime/task.h"

// Running many tasks at once in tests. Header-only, tests only.
namespace testing_support {

// Runs `count` copies of `body` (called with 0 .. count-1, answering a Task<void>) at once and
// waits for all.
template <class Body>
void run_all(int count, Body body) {
    auto [tx, rx] = runtime::channel<int>();
    for (int i = 0; i < count; ++i) {
        runtime::spawn([](Body body, int i, runtime::Sender<int> tx) -> runtime::Task<void> {
            co_await body(i);
            tx.send(i);
        }(body, i, tx));
    }
    { auto drop = std::move(tx); }
    runtime::block_on([](runtime::Receiver<int> rx) -> runtime::Task<void> {
        while (co_await rx.recv()) {
        }
    }(std::move(rx)));
}

}  // namespace testing_support
