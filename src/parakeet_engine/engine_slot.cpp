#include "parakeet_engine/engine_slot.h"

#include "audio/transcription/engine_slot.h"
#include "logging/log.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kModule = "parakeet_engine";

audio::transcription::EngineSlot<ParakeetEngine> g_engine;
audio::transcription::ModelsDirectorySlot g_models_dir;

}  // namespace

void set_models_directory() {
    auto dir = audio::transcription::app_models_directory();
    if (!dir) {
        logging::error(kModule, "{}", dir.error());
        return;
    }
    logging::info(kModule, "Parakeet models directory set to: {}", dir->string());
    g_models_dir.set(std::move(*dir));
}

std::optional<std::filesystem::path> get_models_directory() {
    return g_models_dir.get();
}

Result<void> parakeet_init() {
    return g_engine.init([]() -> Result<std::shared_ptr<ParakeetEngine>> {
        auto engine = ParakeetEngine::new_with_models_dir(get_models_directory(),
                                                          download_settings_from_environment());
        if (!engine) return error("Failed to initialize Parakeet engine: " + engine.error());
        return std::move(*engine);
    });
}

std::shared_ptr<ParakeetEngine> shared_engine() {
    return g_engine.get();
}

runtime::Task<Result<std::string>> validate_model_ready(TranscriptConfigReader read_config) {
    auto engine = shared_engine();
    if (!engine) co_return error("Parakeet engine not initialized");
    if (co_await engine->is_model_loaded()) {
        if (auto name = co_await engine->get_current_model()) {
            if (read_config) logging::info(kModule, "Parakeet model already loaded: {}", *name);
            co_return *name;
        }
    }
    std::optional<std::string> configured;
    if (read_config) {
        auto config = read_config();
        if (!config) {
            logging::warn(
                kModule,
                "Failed to get transcript config from API: {}, will auto-select Parakeet model",
                config.error());
        } else if (!*config) {
            logging::info(kModule,
                          "No transcript config found in API, will auto-select Parakeet model");
        } else {
            const TranscriptChoice& choice = **config;
            logging::info(kModule, "Got transcript config from API - provider: {}, model: {}",
                          choice.provider, choice.model);
            if (choice.provider == "parakeet" && !choice.model.empty()) {
                logging::info(kModule, "Using user's configured Parakeet model: {}", choice.model);
                configured = choice.model;
            } else {
                logging::info(
                    kModule,
                    "API config uses non-Parakeet provider ({}) or empty model, will auto-select",
                    choice.provider);
            }
        }
    }
    const auto models = co_await engine->discover_models();
    std::vector<const ModelInfo*> available;
    for (const auto& info : models)
        if (std::holds_alternative<Available>(info.status)) available.push_back(&info);
    if (available.empty())
        co_return error(
            "No Parakeet models are available. Please download a model to enable fast "
            "transcription.");
    const ModelInfo* chosen = nullptr;
    for (const ModelInfo* info : available)
        if (!chosen && info->quantization == QuantizationType::Int8) chosen = info;
    if (!chosen) chosen = available.front();
    if (read_config) {
        if (!configured) {
            logging::info(kModule,
                          "No configured model, loading first available int8 Parakeet model");
        } else {
            const ModelInfo* match = nullptr;
            for (const ModelInfo* info : available)
                if (info->name == *configured) match = info;
            if (match) {
                logging::info(kModule, "Loading user's configured Parakeet model: {}", *configured);
                chosen = match;
            } else {
                logging::warn(kModule,
                              "Configured Parakeet model '{}' not found, falling back to first "
                              "available int8 model",
                              *configured);
            }
        }
    }
    const std::string name = chosen->name;
    auto loaded = co_await engine->load_model(name);
    if (!loaded)
        co_return error(fmt::format("Failed to load Parakeet model {}: {}", name, loaded.error()));
    co_return name;
}

void reset_slots_for_tests() {
    g_engine.set(nullptr);
    g_models_dir.set(std::nullopt);
}

}  // namespace parakeet_engine
