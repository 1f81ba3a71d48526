#include "audio/transcription/transcript_config.h"

#include "database/manager.h"
#include "database/repositories/setting.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "platform/credential_store.h"
#include "runtime/runtime.h"
#include "version.h"

namespace audio::transcription {
namespace {

constexpr std::string_view kModule = "api";

std::optional<std::string> key_of(const database::models::TranscriptSetting& row) {
    const std::string& p = row.provider;
    if (p == "localWhisper") return row.whisperApiKey;
    if (p == "deepgram") return row.deepgramApiKey;
    if (p == "elevenLabs") return row.elevenLabsApiKey;
    if (p == "groq") return row.groqApiKey;
    if (p == "openai") return row.openaiApiKey;
    return std::nullopt;
}

}  // namespace

runtime::Task<Result<TranscriptConfig>> api_get_transcript_config(ipc::AppHandle app) {
    logging::info(kModule, "api_get_transcript_config called (native)");
    auto state = app.state<database::AppState>();
    if (!state) co_return error("Database not available");
    std::shared_ptr<platform::CredentialStore> keys = app.state<platform::CredentialStore>();
    if (!keys) keys = std::make_shared<platform::SecretServiceStore>(std::string(kIdentifier));
    auto read = [state, keys]() -> Result<TranscriptConfig> {
        auto row = database::repositories::SettingsRepository::get_transcript_config(
            state->db_manager.pool(), *keys);
        if (!row) {
            logging::error(kModule, "Failed to get transcript config: {}", row.error());
            return error(row.error());
        }
        if (!*row) {
            logging::info(kModule, "No transcript config found, returning default.");
            return TranscriptConfig{"localWhisper", "large-v3", std::nullopt};
        }
        logging::info(kModule, "Found transcript config: provider={}, model={}", (*row)->provider,
                      (*row)->model);
        logging::info(kModule, "Successfully retrieved transcript config and API key.");
        return TranscriptConfig{(*row)->provider, (*row)->model, key_of(**row)};
    };
    auto config = co_await runtime::spawn_blocking(std::move(read));
    co_return config;
}

}  // namespace audio::transcription
