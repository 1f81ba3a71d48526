#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include "result.h"
#include "runtime/task.h"
#include "runtime/task_local.h"

// The local-AI gate: whether a local model may be loaded while the interface routes AI work
// to the cloud. Two process-wide flags (set by the interface) and a task-local job marker.
// Thread-safety: any thread; the flags are relaxed atomics, the marker is per task.
namespace local_ai {

enum class Job { Private, Speech };

// The job marker of the running task (null outside every job scope).
const runtime::TaskLocal<Job>& job_marker();

// Allowed, or "Local AI blocked: <what> is off while the cloud route is active" (logged as a
// warning). `llm`: true for language and embedding models, false for speech models.
// Call it from the job's own task, before handing work to another task or thread.
[[nodiscard]] Result<void> require(bool llm, std::string_view what);

// Stores the route; a change is logged, and turning it on starts the language-model unload
// (when one was registered) as a task of its own.
void set_cloud_route_active(bool active);
void set_local_recording(bool active);
bool cloud_route_active();
bool local_recording();

// The unload started when the cloud route turns on; registered by the language-model engine.
void set_llm_unloader(std::function<runtime::Task<void>()> unloader);

template <class R>
runtime::Task<R> private_job(runtime::Task<R> task) {
    return job_marker().scope(Job::Private, std::move(task));
}

template <class R>
runtime::Task<R> speech_job(runtime::Task<R> task) {
    return job_marker().scope(Job::Speech, std::move(task));
}

// Runs `task` as a private job when `is_private(meeting_id)` says the meeting is private;
// otherwise (no row, false, or a failed query, whose error is dropped) without a marker of
// its own. The lookup is the meetings table's "is_private" query.
template <class R>
runtime::Task<R> for_meeting(const std::function<Result<bool>(std::string_view)>& is_private,
                             std::string_view meeting_id, runtime::Task<R> task) {
    auto found = is_private(meeting_id);
    if (found && *found) return private_job(std::move(task));
    return task;
}

// Restores the start values (tests only).
void reset_for_tests();

}  // namespace local_ai
