#pragma once

#include <functional>

#include "result.h"

// The GTK main thread: which thread it is, and handing work to it.
// Thread-safety: any thread, after mark_main_thread() ran on the main thread.
namespace shell::gtk::detail {

void mark_main_thread();
bool on_main_thread();
// Queues `work` behind what is already queued on the main loop.
void post(std::function<void()> work);
// Runs `work` at once when called on the main thread and returns its result; elsewhere
// queues it and answers success (a later failure is dropped).
Result<void> run_or_post(std::function<Result<void>()> work);

}  // namespace shell::gtk::detail
