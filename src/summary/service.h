#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "database/pool.h"
#include "ipc/app_handle.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/task.h"

namespace llm {
class TessaluneEngine;
}

// The summary job of one meeting: the backend writes the notes of a meeting that is not
// private; otherwise the local template pipeline (or lecture notes) runs on the configured
// model. The job stores the result document, gives the meeting an AI title, translates when
// asked, and announces the notes. Nobody awaits it: its outcome is the meeting's
// `summary_processes` row and `auto_summary_state`.
//
//   auto service = std::make_shared<summary::SummaryService>(summary::default_service_hooks());
//   summary::register_summary_jobs(app.states(), service);
//
// Thread-safety: any task; jobs share only the database.
namespace summary {

// The backend connection values; an absent or empty value makes the backend unavailable.
struct BackendConnection {
    std::optional<std::string> base_url;      // settings.json murnavelBackendUrl
    std::optional<std::string> access_token;  // auth.json accessToken
    std::optional<std::string> api_key;       // settings.json murnavelApiKey
};

struct ServiceHooks {
    // Read afresh by every job. The default reads the application's loaded store files.
    std::function<BackendConnection(const ipc::AppHandle&)> backend;
    llm::TessaluneEngine* engine = nullptr;  // null: the process's engine
    std::chrono::milliseconds backend_timeout = std::chrono::seconds(120);
    std::chrono::milliseconds model_connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds model_request_timeout = std::chrono::seconds(600);
};

ServiceHooks default_service_hooks();
// The reader behind default_service_hooks().backend: settings.json and auth.json as the
// application's managed StoreFiles holds them (unsaved changes included); all absent when it
// manages none.
BackendConnection read_backend_connection(const ipc::AppHandle& app);

struct JobRequest {
    std::string meeting_id;
    std::string text;
    std::string model;       // provider name: "openai", "claude", "groq", "openrouter", "tessalune"
    std::string model_name;  // the model id for that provider
    std::string custom_prompt;
    std::string template_id;  // empty: standard_meeting
    std::string user_notes_markdown;
    bool is_regeneration = false;
};

class SummaryService {
public:
    explicit SummaryService(ServiceHooks hooks) : m_hooks(std::move(hooks)) {}

    // Runs the job, as a private local-AI job when the meeting is private.
    runtime::Task<void> process_transcript_background(ipc::AppHandle app, database::Pool pool,
                                                      JobRequest request);
    runtime::Task<void> process_transcript_job(ipc::AppHandle app, database::Pool pool,
                                               JobRequest request);

    // The backend's summary of a non-private meeting, stored: true when done, false when the
    // backend is not configured or signed out. Errors: "Pre-sync failed: {}", "Summarize
    // request failed: {}", "Summarize returned {}: {}", "Failed to parse summarize response:
    // {}", "Missing 'data' in response", "Failed to save cloud summary: {}", and the refusal
    // of an address that is not https (plain http only to loopback).
    runtime::Task<Result<bool>> try_cloud_summarize(ipc::AppHandle app, database::Pool pool,
                                                    JobRequest request);

    // Marks the job "failed" with `message` and the meeting's state "failed"; logs its own
    // database errors.
    static void update_process_failed(const database::Pool& pool, const std::string& meeting_id,
                                      const std::string& message);

private:
    const ServiceHooks m_hooks;
};

// Registers the service as the managed sys::SummaryJobs that the meeting library's save and
// the orphan finaliser start jobs through, and the service itself.
void register_summary_jobs(ipc::StateRegistry& states, std::shared_ptr<SummaryService> service);

}  // namespace summary
