#pragma once

#include <functional>
#include <string>

#include "database/pool.h"
#include "ipc/app_handle.h"
#include "result.h"
#include "runtime/task.h"

// Finishes a meeting whose segments are all stored but whose final save never ran: the
// transcript text, the automatic summary request, the finalization event and the paused
// state. Thread-safety: any thread; blocking (database work): run on the blocking pool.
namespace sys {

// One automatic summary to run, as the summary service takes it.
struct SummaryJob {
    std::string meeting_id;
    std::string transcript_text;
    std::string provider;
    std::string model;
    std::string template_id;          // empty when the meeting has none
    std::string user_notes_markdown;  // empty when there are none
};

// The summary service's entry, registered as a managed state by the summary subsystem. The
// task runs the job to its end and sets the job row and the meeting's summary state.
struct SummaryJobs {
    std::function<runtime::Task<void>(ipc::AppHandle, database::Pool, SummaryJob)>
        process_transcript_background;
};

// Errors: "Failed to get transcripts: {}", "Failed to clear paused state: {}".
// Requires: the credential store is a managed platform::CredentialStore, else the desktop's
// Secret Service is used.
[[nodiscard]] Result<void> finalize_orphaned_meeting(const ipc::AppHandle& app,
                                                     const database::Pool& pool,
                                                     const std::string& meeting_id);

}  // namespace sys
