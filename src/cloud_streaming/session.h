#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cloud_streaming/protocol.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

// The one process-wide cloud streaming session: the pipeline's mixed windows go out through
// push_if_active, finished turns come back as "transcript-update" events; lost connections are
// retried, and a session that gives up during a recording sends the route back to local.
// Thread-safety: every function may be called from any thread or task; push_if_active never
// waits for a lock.
namespace cloud_streaming {

// The session's clock, shrunk by tests.
struct Timings {
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::milliseconds backoff_unit{1'000};  // attempt n waits unit × 2^min(n − 1, 3)
    std::chrono::milliseconds stats_interval{2'000};
};
Timings timings();
void set_timings(Timings value);

inline constexpr int kMaxReconnectAttempts = 4;
inline constexpr std::size_t kPrebufferSamples = 480'000;  // 10 s at 48 kHz

// Hands one mixed window to the live session, or keeps it until a session is up.
void push_if_active(std::span<const float> block);
// Empties the pre-connection buffer.
void clear_prebuffer();

// Connects and starts the session task; a running session is stopped first.
// Errors: the failure text of the first connection.
runtime::Task<Result<void>> start(ipc::AppHandle app, CloudStreamingConfig config);
// Empties the buffer, takes the session out and tells its task to stop.
runtime::Task<void> stop();
// True when a session is installed and its lock is free now.
bool is_active();

// Inspection for tests and the benchmark.
std::size_t prebuffer_blocks();
std::size_t prebuffer_samples();
bool connect_in_flight();
// Session tasks that have not yet finished their end.
std::size_t running_session_tasks();

}  // namespace cloud_streaming
