#include "audio/transcription/engine_slots.h"

#include <mutex>

#include <fmt/format.h>

#include "audio/transcription/engine_slot.h"
#include "audio/transcription/transcript_config.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"

namespace audio::transcription {
namespace {

constexpr std::string_view kModule = "audio::transcription::engine";

EngineSlot<ParakeetEngine> g_parakeet;
EngineSlot<LanguagePackEngine> g_kotoba;
EngineSlot<LanguagePackEngine> g_korean;

std::mutex g_whisper_mutex;
WhisperSlot g_whisper;  // guarded by g_whisper_mutex

WhisperSlot whisper_slot() {
    std::lock_guard lock(g_whisper_mutex);
    return g_whisper;
}

std::mutex& parakeet_factory_mutex() {
    static std::mutex mutex;
    return mutex;
}
ParakeetFactory& parakeet_factory() {  // guarded by parakeet_factory_mutex()
    static ParakeetFactory factory;
    return factory;
}

}  // namespace

void install_whisper_slot(WhisperSlot slot) {
    std::lock_guard lock(g_whisper_mutex);
    g_whisper = std::move(slot);
}

std::shared_ptr<WhisperEngine> shared_whisper_engine() {
    auto slot = whisper_slot();
    return slot.get ? slot.get() : nullptr;
}

Result<void> init_whisper_engine() {
    auto slot = whisper_slot();
    if (!slot.init)
        return error("Failed to initialize whisper engine: not available in this build");
    return slot.init();
}

std::shared_ptr<ParakeetEngine> parakeet_engine() {
    return g_parakeet.get();
}
std::shared_ptr<LanguagePackEngine> kotoba_engine() {
    return g_kotoba.get();
}
std::shared_ptr<LanguagePackEngine> korean_engine() {
    return g_korean.get();
}

void set_parakeet_engine(std::shared_ptr<ParakeetEngine> engine) {
    g_parakeet.set(std::move(engine));
}
void set_kotoba_engine(std::shared_ptr<LanguagePackEngine> engine) {
    g_kotoba.set(std::move(engine));
}
void set_korean_engine(std::shared_ptr<LanguagePackEngine> engine) {
    g_korean.set(std::move(engine));
}

void set_parakeet_factory(ParakeetFactory factory) {
    std::lock_guard lock(parakeet_factory_mutex());
    parakeet_factory() = std::move(factory);
}

runtime::Task<Result<void>> parakeet_init() {
    if (parakeet_engine()) co_return Result<void>{};
    ParakeetFactory factory;
    {
        std::lock_guard lock(parakeet_factory_mutex());
        factory = parakeet_factory();
    }
    if (!factory)
        co_return error("Failed to initialize Parakeet engine: not available in this build");
    // The factory creates folders: off the runtime's threads.
    auto created = co_await runtime::spawn_blocking(std::move(factory));
    if (!created) co_return error(created.error());
    set_parakeet_engine(std::move(*created));
    co_return Result<void>{};
}

runtime::Task<Result<std::string>> parakeet_validate_model_ready_with_config(ipc::AppHandle app) {
    auto engine = parakeet_engine();
    if (!engine) co_return error("Parakeet engine not initialized");
    const bool loaded = co_await engine->is_model_loaded();
    if (loaded) {
        auto current = co_await engine->get_current_model();
        if (current) {
            logging::info(kModule, "Parakeet model already loaded: {}", *current);
            co_return *current;
        }
    }
    std::optional<std::string> configured;
    auto config = co_await api_get_transcript_config(app);
    if (!config) {
        logging::warn(kModule,
                      "Failed to get transcript config from API: {}, will auto-select Parakeet "
                      "model",
                      config.error());
    } else {
        logging::info(kModule, "Got transcript config from API - provider: {}, model: {}",
                      config->provider, config->model);
        if (config->provider == "parakeet" && !config->model.empty()) {
            logging::info(kModule, "Using user's configured Parakeet model: {}", config->model);
            configured = config->model;
        } else {
            logging::info(kModule,
                          "API config uses non-Parakeet provider ({}) or empty model, will "
                          "auto-select",
                          config->provider);
        }
    }
    auto rows = co_await engine->discover_models();
    if (!rows) co_return error("Failed to discover Parakeet models: " + rows.error());
    std::vector<ParakeetModelRow> available;
    for (auto& row : *rows)
        if (row.available) available.push_back(row);
    if (available.empty())
        co_return error(
            "No Parakeet models are available. Please download a model to enable fast "
            "transcription.");
    std::string fallback = available.front().name;
    for (const auto& row : available) {
        if (row.quantization == ParakeetQuantization::Int8) {
            fallback = row.name;
            break;
        }
    }
    std::string chosen;
    if (!configured) {
        logging::info(kModule, "No configured model, loading first available int8 Parakeet model");
        chosen = fallback;
    } else {
        bool found = false;
        for (const auto& row : available) found = found || row.name == *configured;
        if (found) {
            logging::info(kModule, "Loading user's configured Parakeet model: {}", *configured);
            chosen = *configured;
        } else {
            logging::warn(kModule,
                          "Configured Parakeet model '{}' not found, falling back to first "
                          "available int8 model",
                          *configured);
            chosen = fallback;
        }
    }
    auto load = co_await engine->load_model(chosen);
    if (!load)
        co_return error(fmt::format("Failed to load Parakeet model {}: {}", chosen, load.error()));
    co_return chosen;
}

}  // namespace audio::transcription
