#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.h"
#include "ipc/app_handle.h"
#include "result.h"
#include "runtime/task.h"
#include "summary/model_call.h"

namespace llm {
class TessaluneEngine;
}
namespace platform {
class CredentialStore;
}

// The action-item jobs of one meeting: the extraction after its summary and the scan for
// missed items. Both read the transcript and the summary-model settings, ask the model, store
// the items and announce them with "action-items-extracted". They return nothing: their
// outcome is the rows and the event. Thread-safety: any task; jobs share only the database.
namespace action_items {

// What the jobs' model calls use; a managed state of this type replaces the defaults (tests).
struct ServiceHooks {
    llm::TessaluneEngine* engine = nullptr;  // null: the process's engine
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds request_timeout = std::chrono::seconds(600);
};

// A fresh client for one job, from the managed hooks or the defaults.
summary::ModelClient model_client(const ipc::AppHandle& app);

// Listens for "action-items-extraction-ready" and starts the meeting's extraction as a task of
// its own. Only native emits count (a page can emit any name), and only for a meeting that
// exists.
ipc::ListenerId listen_for_extraction_ready(const ipc::AppHandle& app, database::Pool pool);

class ActionItemsService {
public:
    // Runs extract_job, as a private local-AI job when the meeting is private.
    static runtime::Task<void> extract_background(ipc::AppHandle app, database::Pool pool,
                                                  std::string meeting_id);
    static runtime::Task<void> extract_job(ipc::AppHandle app, database::Pool pool,
                                           std::string meeting_id);
    // Runs scan_job, in the same scope rule as extract_background.
    static runtime::Task<void> scan_background(ipc::AppHandle app, database::Pool pool,
                                               std::string meeting_id,
                                               std::vector<std::string> existing);
    static runtime::Task<void> scan_job(ipc::AppHandle app, database::Pool pool,
                                        std::string meeting_id, std::vector<std::string> existing);

    // Speaker-labelled segments, else the stored summary input, else the plain segments;
    // empty when none is usable. Blocking.
    // Errors: "Failed to query transcripts: {}", "Failed to query speaker_names: {}",
    // "Failed to query transcript_chunks: {}".
    [[nodiscard]] static Result<std::optional<std::string>> get_full_transcript(
        const database::Pool& pool, std::string_view meeting_id);
    // The summary model's provider, model id and key (empty for the local engine). Blocking.
    // Errors: "Failed to read model config: {}", "No model configuration found", the provider
    // parse error, "Failed to get API key: {}", "No API key configured for {}".
    [[nodiscard]] static Result<summary::ModelSettings> get_llm_config(
        const database::Pool& pool, platform::CredentialStore& keys);
};

}  // namespace action_items
