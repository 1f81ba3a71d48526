#include "audio/transcription/engine.h"

#include <cassert>

#include <fmt/format.h>

#include "audio/transcription/engine_slots.h"
#include "audio/transcription/provider.h"
#include "audio/transcription/transcript_config.h"
#include "database/manager.h"
#include "database/repositories/user_preferences.h"
#include "ipc/app_handle.h"
#include "ipc/command_table.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "utils/text.h"

namespace audio::transcription {
namespace {

constexpr std::string_view kModule = "audio::transcription::engine";

using WhisperPtr = std::shared_ptr<WhisperEngine>;

// The stored "language_preference"; a database error or a missing database counts as none.
runtime::Task<std::optional<std::string>> stored_language(const ipc::AppHandle& app) {
    auto state = app.state<database::AppState>();
    std::optional<std::string> value;
    if (state) {
        auto read = [state] {
            return database::repositories::UserPreferencesRepository::get(state->db_manager.pool(),
                                                                          "language_preference");
        };
        auto stored = co_await runtime::spawn_blocking(std::move(read));
        if (stored) value = std::move(*stored);
    }
    logging::info(kModule, "📝 Language preference from DB: {}",
                  value ? utils::debug_string(*value) : std::string("(none)"));
    co_return value;
}

std::vector<std::string> available_names(const std::vector<WhisperModelRow>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows)
        if (row.available) names.push_back(row.name);
    return names;
}

runtime::Task<Result<WhisperPtr>> load_fallback(WhisperPtr engine, const std::string& chosen,
                                                const std::string& fallback) {
    logging::warn(kModule, "Model '{}' not found, falling back to available model: '{}'", chosen,
                  fallback);
    auto loaded = co_await engine->load_model(fallback);
    if (!loaded)
        co_return error(
            fmt::format("Failed to load fallback model '{}': {}", fallback, loaded.error()));
    logging::info(kModule, "✅ Fallback model '{}' loaded successfully", fallback);
    co_return engine;
}

// Steps B to D: the engine exists, the model is chosen and loaded.
runtime::Task<Result<WhisperPtr>> create_and_load(ipc::AppHandle app, bool pack_fallback) {
    logging::info(kModule, "Initializing Whisper engine");
    if (!shared_whisper_engine()) {
        auto created = init_whisper_engine();
        if (!created) co_return error("Failed to initialize Whisper engine: " + created.error());
    }
    auto engine = shared_whisper_engine();
    if (!engine) co_return error("Failed to get initialized engine");

    std::string chosen;
    if (pack_fallback) {
        logging::info(kModule,
                      "Language pack missing: the Whisper fallback loads the first available "
                      "model");
    } else {
        auto config = co_await api_get_transcript_config(app);
        if (!config) {
            logging::warn(kModule,
                          "Failed to get transcript config from API: {}, falling back to 'small'",
                          config.error());
            chosen = "small";
        } else {
            logging::info(kModule, "Got transcript config from API - provider: {}, model: {}",
                          config->provider, config->model);
            if (config->provider != "localWhisper")
                co_return error(fmt::format(
                    "Cannot initialize Whisper engine: Config uses '{}' provider. This is a bug "
                    "in the transcription task initialization.",
                    config->provider));
            logging::info(kModule, "Using model from API config: {}", config->model);
            chosen = config->model;
        }
    }
    logging::info(kModule, "Selected model to load: {}", chosen);

    auto rows = co_await engine->discover_models();
    logging::info(kModule, "Discovered {} models", rows.size());
    for (const auto& row : rows)
        logging::info(kModule, "Model: {} - Status: {} - Path: {}", row.name, row.status,
                      row.path.string());
    const auto available = available_names(rows);

    const WhisperModelRow* match = nullptr;
    for (const auto& row : rows) {
        if (row.name == chosen) {
            match = &row;
            break;
        }
    }
    if (match && match->available) {
        logging::info(kModule, "Loading model: {}", chosen);
        auto loaded = co_await engine->load_model(chosen);
        if (!loaded)
            co_return error(fmt::format("Failed to load model '{}': {}", chosen, loaded.error()));
        logging::info(kModule, "✅ Model '{}' loaded successfully", chosen);
        co_return engine;
    }
    if (match) {
        // A configured model that cannot be loaded yields to a downloaded one, as validation
        // does, so a validated recording always gets its transcript.
        if (available.empty()) co_return error(match->unavailable_text);
        auto fallback = co_await load_fallback(engine, chosen, available.front());
        co_return fallback;
    }
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(utils::debug_string(row.name));
    logging::info(kModule, "Model '{}' not found in discovered models. Available models: [{}]",
                  chosen, fmt::join(names, ", "));
    if (available.empty())
        co_return error(fmt::format(
            "Model '{}' is not supported and no other models are available. Please download a "
            "model from the settings.",
            chosen));
    auto fallback = co_await load_fallback(engine, chosen, available.front());
    co_return fallback;
}

// Steps 4 and 5 of the selection: a language pack, or Whisper when its engine is missing.
runtime::Task<Result<TranscriptionEngine>> pack_branch(ipc::AppHandle app, PackLanguage language) {
    const bool japanese = language == PackLanguage::Japanese;
    const std::string label = japanese ? "Kotoba" : "Korean";
    if (japanese)
        logging::info(kModule, "🇯🇵 Initializing Kotoba transcription engine for Japanese");
    else
        logging::info(kModule, "🇰🇷 Initializing Korean transcription engine for Korean");
    auto pack = japanese ? kotoba_engine() : korean_engine();
    auto wrap = [japanese](std::shared_ptr<LanguagePackEngine> engine) {
        return japanese ? TranscriptionEngine::kotoba(std::move(engine))
                        : TranscriptionEngine::korean(std::move(engine));
    };
    if (!pack) {
        logging::warn(kModule, "⚠️ {} engine not initialized, falling back to Whisper", label);
        auto whisper = co_await get_or_init_whisper(app, true);
        if (!whisper) co_return std::unexpected(whisper.error());
        co_return TranscriptionEngine::whisper(std::move(*whisper));
    }
    const bool loaded = co_await pack->is_model_loaded();
    if (loaded) {
        logging::info(kModule, "✅ {} model already loaded", label);
        co_return wrap(pack);
    }
    logging::info(kModule, "🔄 {} model not loaded, loading...", label);
    auto result = co_await pack->load_model();
    if (!result) {
        if (japanese)
            co_return error(fmt::format(
                "Failed to load Kotoba model: {}. Restart the app or re-download the Japanese "
                "language pack.",
                result.error()));
        co_return error(fmt::format(
            "Failed to load Korean model: {}. Restart the app or re-download the Korean language "
            "pack.",
            result.error()));
    }
    logging::info(kModule, "✅ {} model loaded successfully", label);
    co_return wrap(pack);
}

runtime::Task<Result<void>> validate_pack(PackLanguage language) {
    const bool japanese = language == PackLanguage::Japanese;
    const std::string label = japanese ? "Kotoba" : "Korean";
    if (japanese)
        logging::info(kModule, "🇯🇵 Validating Kotoba model for Japanese transcription...");
    else
        logging::info(kModule, "🇰🇷 Validating Korean model for Korean transcription...");
    auto pack = japanese ? kotoba_engine() : korean_engine();
    if (!pack) {
        logging::warn(kModule, "⚠️ {} engine not initialized", label);
        co_return error(
            japanese ? "Japanese language pack engine not initialized. Please restart the app."
                     : "Korean language pack engine not initialized. Please restart the app.");
    }
    const bool loaded = co_await pack->is_model_loaded();
    if (loaded) {
        logging::info(kModule, "✅ {} model validation successful: model is loaded", label);
        co_return Result<void>{};
    }
    logging::info(kModule, "🔄 {} model not loaded, attempting to load...", label);
    auto result = co_await pack->load_model();
    if (!result)
        co_return error(fmt::format("Failed to load {} language pack: {}. Please re-download it.",
                                    japanese ? "Japanese" : "Korean", result.error()));
    logging::info(kModule, "✅ {} model loaded successfully during validation", label);
    co_return Result<void>{};
}

}  // namespace

TranscriptionEngine::TranscriptionEngine(Kind kind, std::shared_ptr<SpeechEngine> engine)
    : m_kind(kind), m_engine(std::move(engine)) {
    assert(m_engine);
}

TranscriptionEngine TranscriptionEngine::whisper(std::shared_ptr<WhisperEngine> engine) {
    return {Kind::Whisper, std::move(engine)};
}
TranscriptionEngine TranscriptionEngine::parakeet(std::shared_ptr<ParakeetEngine> engine) {
    return {Kind::Parakeet, std::move(engine)};
}
TranscriptionEngine TranscriptionEngine::kotoba(std::shared_ptr<LanguagePackEngine> engine) {
    return {Kind::Kotoba, std::move(engine)};
}
TranscriptionEngine TranscriptionEngine::korean(std::shared_ptr<LanguagePackEngine> engine) {
    return {Kind::Korean, std::move(engine)};
}
TranscriptionEngine TranscriptionEngine::provider(std::shared_ptr<TranscriptionProvider> provider) {
    return {Kind::Provider, provider_speech_engine(std::move(provider))};
}

runtime::Task<bool> TranscriptionEngine::is_model_loaded() const {
    co_return co_await m_engine->is_model_loaded();
}

runtime::Task<std::optional<std::string>> TranscriptionEngine::get_current_model() const {
    co_return co_await m_engine->get_current_model();
}

std::string TranscriptionEngine::provider_name() const {
    return m_engine->provider_name();
}

runtime::Task<std::optional<TranscriptionEngine>> loaded_language_pack(PackLanguage language) {
    const bool japanese = language == PackLanguage::Japanese;
    auto pack = japanese ? kotoba_engine() : korean_engine();
    if (!pack) co_return std::nullopt;
    const bool loaded = co_await pack->is_model_loaded();
    if (!loaded) co_return std::nullopt;
    co_return japanese ? TranscriptionEngine::kotoba(std::move(pack))
                       : TranscriptionEngine::korean(std::move(pack));
}

runtime::Task<Result<WhisperPtr>> get_or_init_whisper(ipc::AppHandle app, bool pack_fallback) {
    if (auto engine = shared_whisper_engine()) {
        const bool loaded = co_await engine->is_model_loaded();
        if (!loaded) {
            logging::info(kModule,
                          "🔄 Whisper engine exists but no model loaded, will load model from "
                          "config");
        } else {
            auto current_name = co_await engine->get_current_model();
            const std::string current = current_name.value_or("unknown");
            std::optional<std::string> wanted;
            if (!pack_fallback) {
                auto config = co_await api_get_transcript_config(app);
                if (!config) {
                    logging::warn(kModule, "⚠️ Failed to get transcript config: {}",
                                  config.error());
                } else {
                    logging::info(kModule, "📝 Saved transcript config - provider: {}, model: {}",
                                  config->provider, config->model);
                    if (config->provider == "localWhisper" && !config->model.empty())
                        wanted = config->model;
                }
            }
            if (!wanted) {
                logging::info(kModule,
                              "✅ No specific model configured, using currently loaded model: "
                              "'{}'",
                              current);
                co_return engine;
            }
            if (*wanted == current) {
                logging::info(kModule, "✅ Loaded model '{}' matches saved config, reusing",
                              current);
                co_return engine;
            }
            // Only a configured model that can be loaded replaces the loaded one.
            auto rows = co_await engine->discover_models();
            bool wanted_available = false;
            for (const auto& row : rows)
                if (row.name == *wanted && row.available) wanted_available = true;
            if (!wanted_available) {
                logging::warn(kModule,
                              "⚠️ Configured model '{}' is not available, keeping loaded model "
                              "'{}'",
                              *wanted, current);
                co_return engine;
            }
            logging::info(kModule,
                          "🔄 Loaded model '{}' doesn't match saved config '{}', reloading "
                          "correct model...",
                          current, *wanted);
            co_await engine->unload_model();
            logging::info(kModule, "📉 Unloaded incorrect model '{}'", current);
        }
    }
    auto result = co_await create_and_load(app, pack_fallback);
    co_return result;
}

runtime::Task<Result<TranscriptionEngine>> get_or_init_transcription_engine(ipc::AppHandle app) {
    auto language = co_await stored_language(app);
    std::string provider;
    if (language && *language == "ja") {
        logging::info(kModule, "🇯🇵 Language preference is Japanese — using Kotoba engine");
        provider = "kotoba";
    } else if (language && *language == "ko") {
        logging::info(kModule, "🇰🇷 Language preference is Korean — using Korean engine");
        provider = "korean";
    } else {
        auto config = co_await api_get_transcript_config(app);
        if (config) {
            logging::info(kModule, "📝 Transcript config - provider: {}, model: {}",
                          config->provider, config->model);
            provider = config->provider;
        } else {
            logging::warn(kModule,
                          "⚠️ Failed to get transcript config: {}, defaulting to localWhisper",
                          config.error());
            provider = "localWhisper";
        }
    }
    if (provider == "kotoba") {
        auto engine = co_await pack_branch(app, PackLanguage::Japanese);
        co_return engine;
    }
    if (provider == "korean") {
        auto engine = co_await pack_branch(app, PackLanguage::Korean);
        co_return engine;
    }
    if (provider == "parakeet") {
        logging::info(kModule, "🦜 Initializing Parakeet transcription engine");
        auto engine = parakeet_engine();
        if (!engine)
            co_return error(
                "Parakeet engine not initialized. This should not happen after validation.");
        const bool loaded = co_await engine->is_model_loaded();
        if (loaded) {
            auto current = co_await engine->get_current_model();
            logging::info(kModule, "✅ Parakeet model '{}' already loaded",
                          current.value_or("unknown"));
            co_return TranscriptionEngine::parakeet(engine);
        }
        logging::warn(kModule, "⚠️ Parakeet model was unloaded after validation, reloading...");
        auto reloaded = co_await parakeet_validate_model_ready_with_config(app);
        if (!reloaded) co_return error("Failed to reload Parakeet model: " + reloaded.error());
        logging::info(kModule, "✅ Parakeet model '{}' reloaded successfully", *reloaded);
        co_return TranscriptionEngine::parakeet(engine);
    }
    logging::info(kModule, "🎤 Initializing Whisper transcription engine");
    auto whisper = co_await get_or_init_whisper(app);
    if (!whisper) co_return std::unexpected(whisper.error());
    co_return TranscriptionEngine::whisper(std::move(*whisper));
}

runtime::Task<Result<std::string>> whisper_validate_model_ready_with_config(ipc::AppHandle app) {
    auto engine = shared_whisper_engine();
    if (!engine) co_return error("Whisper engine not initialized");
    const bool loaded = co_await engine->is_model_loaded();
    if (loaded) {
        auto current = co_await engine->get_current_model();
        if (current) {
            logging::info(kModule, "Model already loaded: {}", *current);
            co_return *current;
        }
    }
    std::optional<std::string> configured;
    auto config = co_await api_get_transcript_config(app);
    if (!config) {
        logging::warn(kModule,
                      "Failed to get transcript config from API: {}, will auto-select model",
                      config.error());
    } else {
        logging::info(kModule, "Got transcript config from API - provider: {}, model: {}",
                      config->provider, config->model);
        if (config->provider == "localWhisper" && !config->model.empty()) {
            logging::info(kModule, "Using user's configured model: {}", config->model);
            configured = config->model;
        } else {
            logging::info(kModule,
                          "API config uses non-local provider ({}) or empty model, will "
                          "auto-select",
                          config->provider);
        }
    }
    auto rows = co_await engine->discover_models();
    const auto available = available_names(rows);
    if (available.empty())
        co_return error(
            "No Whisper models are available. Please download a model to enable transcription.");
    std::string chosen;
    if (!configured) {
        logging::info(kModule, "No configured model, loading first available: {}",
                      available.front());
        chosen = available.front();
    } else if (std::find(available.begin(), available.end(), *configured) != available.end()) {
        logging::info(kModule, "Loading user's configured model: {}", *configured);
        chosen = *configured;
    } else {
        logging::warn(kModule,
                      "Configured model '{}' not found, falling back to first available: {}",
                      *configured, available.front());
        chosen = available.front();
    }
    auto result = co_await engine->load_model(chosen);
    if (!result)
        co_return error(fmt::format("Failed to load model {}: {}", chosen, result.error()));
    co_return chosen;
}

runtime::Task<Result<void>> validate_provider(ipc::AppHandle app, std::string provider) {
    if (provider == "kotoba") {
        auto result = co_await validate_pack(PackLanguage::Japanese);
        co_return result;
    }
    if (provider == "korean") {
        auto result = co_await validate_pack(PackLanguage::Korean);
        co_return result;
    }
    if (provider == "parakeet") {
        logging::info(kModule, "🔍 Validating Parakeet model...");
        auto init = co_await parakeet_init();
        if (!init) {
            logging::warn(kModule, "❌ Failed to initialize Parakeet engine: {}", init.error());
            co_return error("Failed to initialize Parakeet speech recognition: " + init.error());
        }
        auto ready = co_await parakeet_validate_model_ready_with_config(app);
        if (!ready) {
            logging::warn(kModule, "❌ Parakeet model validation failed: {}", ready.error());
            co_return std::unexpected(ready.error());
        }
        logging::info(kModule, "✅ Parakeet model validation successful: {} is ready", *ready);
        co_return Result<void>{};
    }
    if (provider == "localWhisper") {
        logging::info(kModule, "🔍 Validating Whisper model...");
        auto init = init_whisper_engine();
        if (!init) {
            logging::warn(kModule, "❌ Failed to initialize Whisper engine: {}", init.error());
            co_return error("Failed to initialize speech recognition: " + init.error());
        }
        auto ready = co_await whisper_validate_model_ready_with_config(app);
        if (!ready) {
            logging::warn(kModule, "❌ Whisper model validation failed: {}", ready.error());
            co_return std::unexpected(ready.error());
        }
        logging::info(kModule, "✅ Whisper model validation successful: {} is ready", *ready);
        co_return Result<void>{};
    }
    logging::warn(kModule, "❌ Unsupported transcription provider for local recording: {}",
                  provider);
    co_return error(fmt::format(
        "Provider '{}' is not supported for local transcription. Please select 'localWhisper' "
        "or 'parakeet'.",
        provider, provider));
}

runtime::Task<Result<void>> validate_transcription_model_ready(ipc::AppHandle app) {
    auto language = co_await stored_language(app);
    std::string provider;
    if (language && *language == "ja") {
        logging::info(kModule, "🇯🇵 Language preference is Japanese — using Kotoba engine");
        provider = "kotoba";
    } else if (language && *language == "ko") {
        logging::info(kModule, "🇰🇷 Language preference is Korean — using Korean engine");
        provider = "korean";
    } else {
        auto config = co_await api_get_transcript_config(app);
        if (!config) {
            logging::warn(kModule,
                          "⚠️ Failed to get transcript config: {}, defaulting to localWhisper",
                          config.error());
            provider = "localWhisper";
        } else {
            logging::info(kModule, "📝 Found transcript config - provider: {}, model: {}",
                          config->provider, config->model);
            provider = config->provider;
        }
    }
    auto result = co_await validate_provider(app, std::move(provider));
    co_return result;
}

void register_commands(ipc::CommandTable& table) {
    table.add_async("preload_local_transcription_model", {"app"},
                    [](ipc::AppHandle app) -> runtime::Task<Result<void>> {
                        co_await preferences::wait_language_pref_loaded();
                        logging::info(kModule,
                                      "Preloading local transcription model (frontend: route is "
                                      "local)");
                        // A speech job: the interface turns the cloud-route flag on just
                        // before it preloads, which would refuse every load outside one.
                        auto result =
                            co_await local_ai::speech_job(validate_transcription_model_ready(app));
                        if (!result) {
                            logging::warn(kModule,
                                          "Local transcription preload failed: {} (will load on "
                                          "first recording)",
                                          result.error());
                            co_return result;
                        }
                        logging::info(kModule, "Local transcription model preloaded and ready");
                        co_return Result<void>{};
                    });
}

}  // namespace audio::transcription
