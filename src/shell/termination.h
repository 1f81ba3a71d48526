#pragma once

#include <functional>

// SIGINT and SIGTERM as a callback: handlers that only write to a pipe, and a thread that
// reads it. Works whichever thread the kernel picks, including threads that libraries start
// before main (the JavaScript engine does).
// Lifetime: once per process; the callback stays installed. Thread-safety: the callback runs
// on the watcher's own thread.
namespace shell {

void watch_termination(std::function<void()> on_signal);

}  // namespace shell
