#include "shell/termination.h"

#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace shell {
namespace {

int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::function<void()> g_on_signal;  // guarded by g_mutex

extern "C" void on_termination(int) {
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
}

}  // namespace

void watch_termination(std::function<void()> on_signal) {
    {
        std::lock_guard lock(g_mutex);
        g_on_signal = std::move(on_signal);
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
        std::thread([] {
            char byte = 0;
            while (::read(g_pipe[0], &byte, 1) >= 0) {
                std::function<void()> callback;
                {
                    std::lock_guard lock(g_mutex);
                    callback = g_on_signal;
                }
                if (callback) callback();
            }
        }).detach();
    });
}

}  // namespace shell
