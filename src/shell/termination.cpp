#include "shell/termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace shell {
namespace {

int g_pipe[2] = {-1, -1};
// Held while the callback runs, so that stop_watching_termination() waits for it.
std::mutex g_mutex;
std::function<void()> g_on_signal;   // guarded by g_mutex
std::uint64_t g_watch = 0;           // number of the last callback installed; guarded by g_mutex
std::atomic<bool> g_at_once{false};  // a TerminateAtOnce lives

extern "C" void on_termination(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(g_pipe[1], &byte, 1);
}

void watch_pipe() {
    unsigned char signal = 0;
    while (true) {
        const auto n = ::read(g_pipe[0], &signal, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a closed pipe (a restart closes every descriptor before its exec):
        // no signal came, and none can come any more.
        if (n != 1) return;
        if (g_at_once) ::_exit(0);
        std::lock_guard lock(g_mutex);
        if (!g_on_signal) ::_exit(128 + signal);
        // The callback is used once: a further signal means the clean exit is not coming.
        auto callback = std::exchange(g_on_signal, nullptr);
        callback();
    }
}

}  // namespace

std::uint64_t watch_termination(std::function<void()> on_signal) {
    std::uint64_t watch = 0;
    {
        std::lock_guard lock(g_mutex);
        g_on_signal = std::move(on_signal);
        watch = ++g_watch;
    }
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
        struct sigaction action {};
        action.sa_handler = on_termination;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        std::thread(watch_pipe).detach();
    });
    return watch;
}

void stop_watching_termination(std::uint64_t watch) {
    std::lock_guard lock(g_mutex);
    if (watch == g_watch) g_on_signal = nullptr;
}

TerminateAtOnce::TerminateAtOnce() {
    g_at_once = true;
}
TerminateAtOnce::~TerminateAtOnce() {
    g_at_once = false;
}

}  // namespace shell
