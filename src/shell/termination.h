#pragma once

#include <cstdint>
#include <functional>

// SIGINT and SIGTERM as a callback: handlers that only write to a pipe, and a thread that
// reads it. Works whichever thread the kernel picks, including threads that libraries start
// before main (the JavaScript engine does).
// The first signal runs the callback, which asks for a clean exit. A signal that comes after
// it, or while no callback is installed, ends the process at once with 128 + the signal
// number: a shutdown that hangs can still be ended.
// Lifetime: the handlers stay for the process; the callback until stop_watching_termination().
// Thread-safety: any thread; the callback runs on the watcher's own thread.
namespace shell {

// Installs `on_signal` in place of any earlier callback, for the next signal. Returns the
// callback's number for stop_watching_termination().
std::uint64_t watch_termination(std::function<void()> on_signal);

// Removes callback `watch` unless another has replaced it; returns once a running callback
// has finished, so the callback's objects may be destroyed afterwards.
void stop_watching_termination(std::uint64_t watch);

// While one lives, a termination signal ends the process at once with code 0, whatever
// callback is installed: start-up has nothing to save yet, and a step of it that hangs
// (a file that never answers) must not keep the process alive. Not nested.
class TerminateAtOnce {
public:
    TerminateAtOnce();
    ~TerminateAtOnce();
    TerminateAtOnce(const TerminateAtOnce&) = delete;
    TerminateAtOnce& operator=(const TerminateAtOnce&) = delete;
};

}  // namespace shell
