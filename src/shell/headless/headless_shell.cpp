#include "shell/headless/headless_shell.h"

#include <csignal>
#include <thread>

#include <pthread.h>

namespace shell {

HeadlessShell::HeadlessShell() = default;
HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::run_on_main(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void HeadlessShell::exit(int code) {
    {
        std::lock_guard lock(m_mutex);
        m_exit = true;
        m_code = code;
    }
    m_wake.notify_one();
}

namespace {
sigset_t termination_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

void HeadlessShell::block_termination_signals() {
    auto signals = termination_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int HeadlessShell::run() {
    // SIGINT and SIGTERM end the loop cleanly: one thread waits for them.
    auto signals = termination_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread waiter([this, signals] {
        int received = 0;
        sigwait(&signals, &received);
        exit(0);
    });
    waiter.detach();

    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_exit || !m_queue.empty(); });
        if (m_exit) return m_code;
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        work();
        lock.lock();
    }
}

}  // namespace shell
