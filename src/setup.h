#pragma once

#include <string>
#include <vector>

#include "database/forward.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

namespace shell {
struct Launch;
struct RunEvent;
}  // namespace shell

// The application's side of the run loop: the set-up at Ready, the run events, later
// launches and incoming links. Thread-safety: main thread, except where noted.
namespace murnavel {

// The set-up, once, before the run-event handler sees Ready. An error ends start-up; its
// text is the fatal message ("Failed to setup app: ...", "Failed to initialize database: ...").
[[nodiscard]] Result<void> on_setup(const ipc::AppHandle& app);
void on_run_event(const ipc::AppHandle& app, shell::RunEvent& event);
// A later launch of the application, handed over by the single-instance socket.
void on_second_instance(const ipc::AppHandle& app, const shell::Launch& launch);
// Relays "deep-link://new-url" (a JSON list of links) to the interface as "deep-link".
void on_deep_link(const ipc::AppHandle& app, const ipc::Event& event);

// Marks meetings left recording or processing by a crash as interrupted and pending automatic
// summaries as failed. Any thread (blocking database work).
void reconcile_interrupted_meetings(const database::Pool& pool);
// Loads the stored language preference into the process-wide cache (when one is stored),
// then marks it loaded in every case. Any thread (blocking database work).
void load_language_preference(const database::Pool& pool);
// Waits for the database state, then reconciles.
runtime::Task<void> recover_interrupted_meetings(ipc::AppHandle app);

}  // namespace murnavel
