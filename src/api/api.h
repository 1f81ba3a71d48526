#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "ipc/forward.h"
#include "result.h"

namespace platform {
class CredentialStore;
}
namespace shell {
class StoreFiles;
}

// The meeting library's native side: transcript saving and finalisation, the meeting list,
// details, search and edits, speaker names, folders, the summary-model and transcription
// configuration, the backend values the interface keeps in its store files, and the legacy
// backend commands. Thread-safety: any thread; the functions below block (database or files).
namespace api {

// The transcription configuration: what recording control, the transcription service and the
// engines read, and what the settings screens show.
struct TranscriptConfig {
    std::string provider;
    std::string model;
    std::optional<std::string> api_key;  // never log it
};
// Keys provider, model, apiKey.
nlohmann::ordered_json to_json(const TranscriptConfig& config);

// The stored configuration, else provider "localWhisper", model "large-v3", no key.
// Errors: the database's, "encountered unexpected or invalid data: Invalid provider: {}" for a
// stored provider outside the known set.
[[nodiscard]] Result<TranscriptConfig> api_get_transcript_config(const database::Pool& pool,
                                                                 platform::CredentialStore& keys);
// The same with the application's database and credential store.
// Errors: also "Database is not ready" before the database is open.
[[nodiscard]] Result<TranscriptConfig> api_get_transcript_config(const ipc::AppHandle& app);

// The summary-model configuration (keys provider, model, whisperModel, …), null when none is
// stored. Errors: the database's; "Database is not ready" before the database is open.
[[nodiscard]] Result<nlohmann::ordered_json> api_get_model_config(const ipc::AppHandle& app);

// The backend values the interface writes into its store files, read from the loaded store the
// page writes through (unsaved changes included). None when absent, not a string, or (for the
// first two) empty.
std::optional<std::string> get_backend_url(shell::StoreFiles& stores);
std::optional<std::string> get_quorveth_api_key_from_store(shell::StoreFiles& stores);
std::optional<std::string> get_auth_token_from_store(shell::StoreFiles& stores);
// The same through the managed StoreFiles; none when the application manages none.
std::optional<std::string> get_backend_url(const ipc::AppHandle& app);
std::optional<std::string> get_quorveth_api_key_from_store(const ipc::AppHandle& app);
std::optional<std::string> get_auth_token_from_store(const ipc::AppHandle& app);

// The library's commands.
void register_commands(ipc::CommandTable& table);

}  // namespace api
