#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "ipc/forward.h"
#include "result.h"

namespace platform {
class CredentialStore;
}

// The blocking bodies of the library's commands; the command table runs them on the blocking
// pool. Each answers the command's JSON result or its error text. Thread-safety: any thread.
namespace api {

// Transcript saving and finalisation. `segments` are the raw elements of `transcripts`.
[[nodiscard]] Result<void> save_transcript(const ipc::AppHandle& app, const database::Pool& pool,
                                           const std::string& meeting_id,
                                           const std::vector<nlohmann::json>& segments,
                                           std::optional<bool> skip_summary,
                                           std::optional<bool> finalize);

// List, details and search. list_meetings: the list, newest first, optionally only the
// meetings whose tags hold `tag`. Both the list and the details give a meeting's
// `duration_seconds`: the length of its recording as its folder's completed metadata.json
// holds it, else the end of its last segment; null with neither.
[[nodiscard]] Result<nlohmann::ordered_json> list_meetings(const database::Pool& pool,
                                                           const std::optional<std::string>& tag);
[[nodiscard]] Result<nlohmann::ordered_json> get_meetings(const database::Pool& pool);
[[nodiscard]] Result<nlohmann::ordered_json> get_meeting(const database::Pool& pool,
                                                         const std::string& meeting_id);
[[nodiscard]] Result<nlohmann::ordered_json> search_transcripts(const database::Pool& pool,
                                                                const std::string& query);

// Edits.
[[nodiscard]] Result<nlohmann::ordered_json> save_meeting_title(const database::Pool& pool,
                                                                const std::string& meeting_id,
                                                                const std::string& title);
[[nodiscard]] Result<nlohmann::ordered_json> delete_meeting(const database::Pool& pool,
                                                            const std::string& meeting_id);
[[nodiscard]] Result<bool> update_transcript_cleaned_text(const database::Pool& pool,
                                                          const std::string& meeting_id,
                                                          int64_t sequence_id,
                                                          const std::string& cleaned_text);
[[nodiscard]] Result<void> set_meeting_transcription_mode(const database::Pool& pool,
                                                          const std::string& meeting_id,
                                                          const std::string& mode);
[[nodiscard]] Result<std::optional<std::string>> get_meeting_template(
    const database::Pool& pool, const std::string& meeting_id);
[[nodiscard]] Result<void> set_meeting_template(const database::Pool& pool,
                                                const std::string& meeting_id,
                                                const std::string& template_id);
// Opens the recording folder with xdg-open, finding it again under the default recordings
// folder when the stored path is stale.
[[nodiscard]] Result<void> open_meeting_folder(const database::Pool& pool,
                                               const std::string& meeting_id);

// Speaker names.
[[nodiscard]] Result<nlohmann::ordered_json> set_speaker_names(
    const database::Pool& pool, const std::string& meeting_id,
    const nlohmann::ordered_json& updates);
[[nodiscard]] Result<nlohmann::ordered_json> get_speaker_names(const database::Pool& pool,
                                                               const std::string& meeting_id);

// Folders.
[[nodiscard]] Result<nlohmann::ordered_json> get_folders(const database::Pool& pool);
[[nodiscard]] Result<nlohmann::ordered_json> create_folder(const database::Pool& pool,
                                                           const std::string& name,
                                                           const std::optional<std::string>& color,
                                                           const std::optional<std::string>& id);
[[nodiscard]] Result<void> rename_folder(const database::Pool& pool, const std::string& id,
                                         const std::string& name);
[[nodiscard]] Result<void> update_folder_color(const database::Pool& pool, const std::string& id,
                                               const std::string& color);
[[nodiscard]] Result<void> delete_folder(const database::Pool& pool, const std::string& id);
[[nodiscard]] Result<void> reorder_folders(const database::Pool& pool,
                                           const std::vector<std::string>& ids);
[[nodiscard]] Result<nlohmann::ordered_json> get_folder_meetings(const database::Pool& pool,
                                                                 const std::string& id);
[[nodiscard]] Result<void> move_meeting_to_folder(const database::Pool& pool,
                                                  const std::string& meeting_id,
                                                  const std::optional<std::string>& folder_id);

// Summary-model configuration and keys.
struct ModelConfigSave {
    std::string provider;
    std::string model;
    std::string whisper_model;
    std::optional<std::string> api_key;
    std::optional<std::string> ollama_endpoint;
};
[[nodiscard]] Result<nlohmann::ordered_json> get_model_config(const database::Pool& pool,
                                                              platform::CredentialStore& keys);
[[nodiscard]] Result<nlohmann::ordered_json> save_model_config(const ipc::AppHandle& app,
                                                               const database::Pool& pool,
                                                               platform::CredentialStore& keys,
                                                               const ModelConfigSave& save);
[[nodiscard]] Result<std::string> get_api_key(const database::Pool& pool,
                                              platform::CredentialStore& keys,
                                              const std::string& provider);
[[nodiscard]] Result<void> save_api_key_only(const database::Pool& pool,
                                             platform::CredentialStore& keys,
                                             const std::string& provider,
                                             const std::string& api_key);
[[nodiscard]] Result<void> delete_api_key(const database::Pool& pool,
                                          platform::CredentialStore& keys,
                                          const std::string& provider);
// Keys ok, version, error; every outcome of the probe, never an error.
nlohmann::ordered_json check_api_health(
    const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(8));

// Transcription configuration.
[[nodiscard]] Result<nlohmann::ordered_json> save_transcript_config(
    const database::Pool& pool, platform::CredentialStore& keys, const std::string& provider,
    const std::string& model, const std::optional<std::string>& api_key);
[[nodiscard]] Result<std::string> get_transcript_api_key(const database::Pool& pool,
                                                         platform::CredentialStore& keys,
                                                         const std::string& provider);

// Legacy backend commands against the local backend (MURNAVEL_LEGACY_BACKEND_URL).
[[nodiscard]] Result<std::string> get_server_address();
[[nodiscard]] Result<nlohmann::ordered_json> api_get_profile(
    const std::string& email, const std::optional<std::string>& token);
[[nodiscard]] Result<nlohmann::ordered_json> api_save_profile(
    const std::string& id, const std::string& email, const std::optional<std::string>& token);
[[nodiscard]] Result<nlohmann::ordered_json> api_update_profile(
    const std::string& email, const std::string& company, const std::string& position,
    const std::optional<std::string>& token);
[[nodiscard]] Result<std::string> test_backend_connection(const std::optional<std::string>& token);
[[nodiscard]] Result<std::string> debug_backend_connection();

}  // namespace api
