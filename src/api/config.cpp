#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/library.h"
#include "database/manager.h"
#include "database/repositories/setting.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "platform/app_credentials.h"
#include "platform/credential_store.h"

namespace api {
namespace {

namespace repo = database::repositories;
constexpr std::string_view kModule = "api";

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

nlohmann::ordered_json save_result(std::string_view message) {
    nlohmann::ordered_json out;
    out["status"] = "success";
    out["message"] = message;
    return out;
}

// Which configuration a provider key belongs to.
enum class KeyOf { Summary, Transcript };

Result<std::optional<std::string>> read_key(const database::Pool& pool,
                                            platform::CredentialStore& keys,
                                            const std::string& provider, KeyOf of) {
    return of == KeyOf::Transcript
               ? repo::SettingsRepository::get_transcript_api_key(pool, keys, provider)
               : repo::SettingsRepository::get_api_key(pool, keys, provider);
}

Result<void> write_key(const database::Pool& pool, platform::CredentialStore& keys,
                       const std::string& provider, const std::optional<std::string>& key,
                       KeyOf of) {
    using Repo = repo::SettingsRepository;
    if (of == KeyOf::Transcript)
        return key ? Repo::save_transcript_api_key(pool, keys, provider, *key)
                   : Repo::delete_transcript_api_key(pool, keys, provider);
    return key ? Repo::save_api_key(pool, keys, provider, *key)
               : Repo::delete_api_key(pool, keys, provider);
}

// A key stored ahead of a configuration write, and the key it replaced, so that a failed write
// can put the store back as it was.
struct StoredKey {
    std::string provider;
    std::optional<std::string> replaced;
};

void put_key_back(const database::Pool& pool, platform::CredentialStore& keys,
                  const StoredKey& stored, KeyOf of) {
    if (auto restored = write_key(pool, keys, stored.provider, stored.replaced, of); !restored)
        logging::error(kModule, "Failed to put back the earlier API key for provider '{}': {}",
                       stored.provider, restored.error());
}

// Writes `key` for `provider` before anything else changes: a key that cannot be stored must
// not leave the configuration switched to a provider without one.
Result<StoredKey> store_key_first(const database::Pool& pool, platform::CredentialStore& keys,
                                  const std::string& provider, const std::string& key, KeyOf of) {
    // A key that cannot be read counts as none; the write below says whether the store works.
    auto before = read_key(pool, keys, provider, of);
    StoredKey stored{provider, before ? *before : std::nullopt};
    if (auto saved = write_key(pool, keys, provider, key, of); !saved) {
        // The store is written before the row: a row that failed leaves the new key behind.
        auto now = read_key(pool, keys, provider, of);
        if (now && *now == key && stored.replaced != key) put_key_back(pool, keys, stored, of);
        return error(saved.error());
    }
    return stored;
}

}  // namespace

nlohmann::ordered_json to_json(const TranscriptConfig& config) {
    nlohmann::ordered_json out;
    out["provider"] = config.provider;
    out["model"] = config.model;
    out["apiKey"] = optional_text(config.api_key);
    return out;
}

Result<nlohmann::ordered_json> get_model_config(const database::Pool& pool,
                                                platform::CredentialStore& keys) {
    logging::info(kModule, "api_get_model_config called (native)");
    auto row = repo::SettingsRepository::get_model_config(pool, keys);
    if (!row) {
        logging::error(kModule, "❌ Failed to get model config from database: {}", row.error());
        return error(row.error());
    }
    if (!*row) {
        logging::warn(
            kModule,
            "⚠️ No model config found in database - database may be empty or settings "
            "table not initialized");
        return nlohmann::ordered_json();
    }
    const auto& setting = **row;
    logging::info(kModule,
                  "✅ Found model config in database: provider={}, model={}, whisperModel={}, "
                  "ollamaEndpoint={}",
                  setting.provider, setting.model, setting.whisperModel,
                  setting.ollamaEndpoint.value_or("None"));
    auto key = repo::SettingsRepository::get_api_key(pool, keys, setting.provider);
    if (!key) {
        logging::error(kModule, "Failed to get API key for provider {}: {}", setting.provider,
                       key.error());
        return error(key.error());
    }
    logging::info(kModule, "Successfully retrieved model config and API key.");
    nlohmann::ordered_json out;
    out["provider"] = setting.provider;
    out["model"] = setting.model;
    out["whisperModel"] = setting.whisperModel;
    out["apiKey"] = optional_text(*key);
    out["ollamaEndpoint"] = optional_text(setting.ollamaEndpoint);
    return out;
}

Result<nlohmann::ordered_json> save_model_config(const ipc::AppHandle& app,
                                                 const database::Pool& pool,
                                                 platform::CredentialStore& keys,
                                                 const ModelConfigSave& save) {
    logging::info(kModule,
                  "💾 api_save_model_config called (native): provider='{}', model='{}', "
                  "whisperModel='{}', ollamaEndpoint={}",
                  save.provider, save.model, save.whisper_model,
                  save.ollama_endpoint.value_or("None"));
    const bool has_key = save.api_key && !save.api_key->empty();
    // A key for a provider without a key column would fail after the provider was stored, and
    // every later read would fail with it: refuse before writing anything.
    if (has_key) {
        if (auto checked = repo::SettingsRepository::check_model_key_provider(save.provider);
            !checked) {
            logging::error(kModule, "❌ Failed to save API key: {}", checked.error());
            return error(checked.error());
        }
    }
    // The key goes first: a key the store refuses leaves everything as it was, and a failed
    // configuration write puts the earlier key back.
    std::optional<StoredKey> stored_key;
    if (has_key) {
        logging::info(kModule, "🔑 API key provided, saving...");
        auto stored = store_key_first(pool, keys, save.provider, *save.api_key, KeyOf::Summary);
        if (!stored) {
            logging::error(kModule, "❌ Failed to save API key: {}", stored.error());
            return error(stored.error());
        }
        stored_key = std::move(*stored);
    }
    if (auto saved = repo::SettingsRepository::save_model_config(
            pool, save.provider, save.model, save.whisper_model, save.ollama_endpoint);
        !saved) {
        logging::error(kModule, "❌ Failed to save model config to database: {}", saved.error());
        if (stored_key) put_key_back(pool, keys, *stored_key, KeyOf::Summary);
        return error(saved.error());
    }
    logging::info(kModule, "✅ Successfully saved model configuration to database");
    // Every window hears this event, overlays included: the key stays out of it, and
    // listeners read the configuration again.
    nlohmann::ordered_json payload;
    payload["provider"] = save.provider;
    payload["model"] = save.model;
    payload["whisperModel"] = save.whisper_model;
    payload["apiKey"] = nullptr;
    payload["ollamaEndpoint"] = save.ollama_endpoint ? nlohmann::ordered_json(*save.ollama_endpoint)
                                                     : nlohmann::ordered_json();
    app.emit("model-config-updated", payload);
    logging::info(kModule, "📢 Emitted model-config-updated event");
    return save_result("Model configuration saved successfully");
}

Result<std::string> get_api_key(const database::Pool& pool, platform::CredentialStore& keys,
                                const std::string& provider) {
    logging::info(kModule, "api_get_api_key called (native) for provider '{}'", provider);
    auto key = repo::SettingsRepository::get_api_key(pool, keys, provider);
    if (!key) {
        logging::error(kModule, "Failed to get API key for provider '{}': {}", provider,
                       key.error());
        return error(key.error());
    }
    logging::info(kModule, "Successfully retrieved API key for provider '{}'.", provider);
    return key->value_or("");
}

Result<void> save_api_key_only(const database::Pool& pool, platform::CredentialStore& keys,
                               const std::string& provider, const std::string& api_key) {
    logging::info(kModule, "api_save_api_key_only called (native) for provider '{}'", provider);
    auto saved = repo::SettingsRepository::save_api_key(pool, keys, provider, api_key);
    if (!saved) {
        logging::error(kModule, "Failed to save API key for provider '{}': {}", provider,
                       saved.error());
        return error(saved.error());
    }
    logging::info(kModule, "Successfully saved API key for provider '{}'.", provider);
    return {};
}

Result<void> delete_api_key(const database::Pool& pool, platform::CredentialStore& keys,
                            const std::string& provider) {
    logging::info(kModule, "log_api_delete_api_key called (native) for provider '{}'", provider);
    auto deleted = repo::SettingsRepository::delete_api_key(pool, keys, provider);
    if (!deleted) {
        logging::error(kModule, "Failed to delete API key for provider '{}': {}", provider,
                       deleted.error());
        return error(deleted.error());
    }
    logging::info(kModule, "Successfully deleted API key for provider '{}'.", provider);
    return {};
}

nlohmann::ordered_json check_api_health(const std::string& url, std::chrono::milliseconds timeout) {
    nlohmann::ordered_json out;
    out["ok"] = false;
    out["version"] = nullptr;
    out["error"] = nullptr;
    net::HttpRequest request;
    request.url = url + "/health";
    request.timeout = timeout;
    request.schemes = net::Schemes::HttpOrHttps;
    auto response = net::get(request);
    if (!response) {
        out["error"] = response.error();
        return out;
    }
    if (response->status < 200 || response->status > 299) {
        out["error"] = "HTTP " + net::status_line(response->status);
        return out;
    }
    out["ok"] = true;
    auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (body.is_object()) {
        auto version = body.find("version");
        if (version != body.end() && version->is_string()) out["version"] = *version;
    }
    return out;
}

Result<TranscriptConfig> api_get_transcript_config(const database::Pool& pool,
                                                   platform::CredentialStore& keys) {
    logging::info(kModule, "api_get_transcript_config called (native)");
    auto row = repo::SettingsRepository::get_transcript_config(pool, keys);
    if (!row) {
        logging::error(kModule, "Failed to get transcript config: {}", row.error());
        return error(row.error());
    }
    if (!*row) {
        logging::info(kModule, "No transcript config found, returning default.");
        return TranscriptConfig{"localWhisper", "large-v3", std::nullopt};
    }
    const auto& setting = **row;
    logging::info(kModule, "Found transcript config: provider={}, model={}", setting.provider,
                  setting.model);
    auto key = repo::SettingsRepository::get_transcript_api_key(pool, keys, setting.provider);
    if (!key) {
        logging::error(kModule, "Failed to get transcript API key for provider {}: {}",
                       setting.provider, key.error());
        return error(key.error());
    }
    logging::info(kModule, "Successfully retrieved transcript config and API key.");
    return TranscriptConfig{setting.provider, setting.model, *key};
}

Result<TranscriptConfig> api_get_transcript_config(const ipc::AppHandle& app) {
    auto state = app.state<database::AppState>();
    if (!state) return error(std::string("Database is not ready"));
    return api_get_transcript_config(state->db_manager.pool(), *platform::credential_store(app));
}

Result<nlohmann::ordered_json> api_get_model_config(const ipc::AppHandle& app) {
    auto state = app.state<database::AppState>();
    if (!state) return error(std::string("Database is not ready"));
    return get_model_config(state->db_manager.pool(), *platform::credential_store(app));
}

Result<nlohmann::ordered_json> save_transcript_config(const database::Pool& pool,
                                                      platform::CredentialStore& keys,
                                                      const std::string& provider,
                                                      const std::string& model,
                                                      const std::optional<std::string>& api_key) {
    logging::info(kModule, "api_save_transcript_config called (native) for provider '{}'",
                  provider);
    const bool has_key = api_key && !api_key->empty();
    if (has_key) {
        // Refused before anything is written (see save_model_config).
        if (auto checked = repo::SettingsRepository::check_transcript_key_provider(provider);
            !checked) {
            logging::error(kModule, "Failed to save transcript API key: {}", checked.error());
            return error(checked.error());
        }
    }
    // As for the model configuration: the key first, put back when the write then fails.
    std::optional<StoredKey> stored_key;
    if (has_key) {
        logging::info(kModule, "API key provided, saving for transcript provider...");
        auto stored = store_key_first(pool, keys, provider, *api_key, KeyOf::Transcript);
        if (!stored) {
            logging::error(kModule, "Failed to save transcript API key: {}", stored.error());
            return error(stored.error());
        }
        stored_key = std::move(*stored);
    }
    if (auto saved = repo::SettingsRepository::save_transcript_config(pool, provider, model);
        !saved) {
        logging::error(kModule, "Failed to save transcript config: {}", saved.error());
        if (stored_key) put_key_back(pool, keys, *stored_key, KeyOf::Transcript);
        return error(saved.error());
    }
    logging::info(kModule, "Successfully saved transcript configuration.");
    return save_result("Transcript configuration saved successfully");
}

Result<std::string> get_transcript_api_key(const database::Pool& pool,
                                           platform::CredentialStore& keys,
                                           const std::string& provider) {
    logging::info(kModule, "api_get_transcript_api_key called (native) for provider '{}'",
                  provider);
    auto key = repo::SettingsRepository::get_transcript_api_key(pool, keys, provider);
    if (!key) {
        logging::error(kModule, "Failed to get transcript API key for provider '{}': {}", provider,
                       key.error());
        return error(key.error());
    }
    logging::info(kModule, "Successfully retrieved transcript API key for provider '{}'.",
                  provider);
    return key->value_or("");
}

}  // namespace api
