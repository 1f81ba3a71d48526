#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/shell.h"

// The headless back end: no window; the main thread runs a queue of work until exit() or a
// SIGINT/SIGTERM. Pages reach the process through the loopback server only.
// Lifetime: one per process run. Thread-safety: any thread, except run() (the main thread).
namespace shell {

class HeadlessShell final : public Shell {
public:
    HeadlessShell();
    ~HeadlessShell() override;

    void run_on_main(std::function<void()> work) override;
    void exit(int code) override;
    bool has_windows() const override { return false; }

    // Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later, so
    // that run() receives them. Call first in main, before any thread exists.
    static void block_termination_signals();

    // Runs the main loop on the calling thread until exit() or a termination signal; returns
    // the exit code (0 for a signal).
    int run();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;  // guarded by m_mutex
    bool m_exit = false;                        // guarded by m_mutex
    int m_code = 0;                             // guarded by m_mutex
};

}  // namespace shell
