#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/forward.h"
#include "database/models/setting.h"
#include "result.h"

namespace platform {
class CredentialStore;
}

namespace database::repositories {

// True exactly for "tessalune" in any ASCII letter case: the one provider without a key.
bool is_keyless_provider(std::string_view provider);

// The model configuration rows `settings` and `transcript_settings` (row "1") and the
// provider API keys, which live in the credential store: a key column is only ever set to
// NULL here, and a key an earlier build left in a column is moved into the store on first
// read. Key values are bound as parameters and never logged.
// Errors: the pool's, "encountered unexpected or invalid data: Invalid provider: {}", and
// the credential store's on a write or a removal (never containing a key). A store that
// cannot be read counts as holding no key: reads log a warning and go on.
// Thread-safety: any thread.
class SettingsRepository {
public:
    // Whether a key of `provider` can be stored: the invalid-provider error for a name that
    // has no key column and is not keyless. Lets a caller refuse before it writes anything.
    [[nodiscard]] static Result<void> check_model_key_provider(std::string_view provider);
    [[nodiscard]] static Result<void> check_transcript_key_provider(std::string_view provider);

    // The first row of `settings`, its key fields filled from the store; empty when none.
    [[nodiscard]] static Result<std::optional<models::Setting>> get_model_config(
        const Pool& pool, platform::CredentialStore& keys);
    // Upserts provider, model, whisperModel and ollamaEndpoint of row "1"; no endpoint
    // clears it. Key columns are never touched.
    [[nodiscard]] static Result<void> save_model_config(const Pool& pool, std::string_view provider,
                                                        std::string_view model,
                                                        std::string_view whisper_model,
                                                        const std::optional<std::string>& endpoint);
    [[nodiscard]] static Result<std::optional<std::string>> get_api_key(
        const Pool& pool, platform::CredentialStore& keys, std::string_view provider);
    [[nodiscard]] static Result<void> save_api_key(const Pool& pool,
                                                   platform::CredentialStore& keys,
                                                   std::string_view provider,
                                                   std::string_view api_key);
    [[nodiscard]] static Result<void> delete_api_key(const Pool& pool,
                                                     platform::CredentialStore& keys,
                                                     std::string_view provider);

    [[nodiscard]] static Result<std::optional<models::TranscriptSetting>> get_transcript_config(
        const Pool& pool, platform::CredentialStore& keys);
    [[nodiscard]] static Result<void> save_transcript_config(const Pool& pool,
                                                             std::string_view provider,
                                                             std::string_view model);
    [[nodiscard]] static Result<std::optional<std::string>> get_transcript_api_key(
        const Pool& pool, platform::CredentialStore& keys, std::string_view provider);
    [[nodiscard]] static Result<void> save_transcript_api_key(const Pool& pool,
                                                              platform::CredentialStore& keys,
                                                              std::string_view provider,
                                                              std::string_view api_key);
    // Removes the transcription key of `provider` (a rollback of a failed save).
    [[nodiscard]] static Result<void> delete_transcript_api_key(const Pool& pool,
                                                                platform::CredentialStore& keys,
                                                                std::string_view provider);
};

}  // namespace database::repositories
