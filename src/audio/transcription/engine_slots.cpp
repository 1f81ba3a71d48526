#include "audio/transcription/engine_slots.h"

#include <mutex>

#include <fmt/format.h>

#include "audio/transcription/transcript_config.h"
#include "ipc/app_handle.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "ml/whisper/context.h"
#include "runtime/runtime.h"

namespace audio::transcription {
namespace {

constexpr std::string_view kModule = "audio::transcription::engine";

template <class T>
struct Slot {
    std::mutex mutex;
    std::shared_ptr<T> engine;

    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex);
        return engine;
    }
    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex);
        engine = std::move(value);
    }
};

Slot<ParakeetEngine>& parakeet_slot() {
    static Slot<ParakeetEngine> slot;
    return slot;
}
Slot<LanguagePackEngine>& kotoba_slot() {
    static Slot<LanguagePackEngine> slot;
    return slot;
}
Slot<LanguagePackEngine>& korean_slot() {
    static Slot<LanguagePackEngine> slot;
    return slot;
}

}  // namespace

LanguagePackEngine::LanguagePackEngine(Language language, std::filesystem::path models_dir)
    : m_language(language), m_models_dir(std::move(models_dir)) {}

std::string_view LanguagePackEngine::file_name() const {
    return m_language == Language::Japanese ? "ggml-kotoba-whisper-v2.0-q5_0.bin"
                                            : "whisper-medium-korean.bin";
}

std::string_view LanguagePackEngine::label() const {
    return m_language == Language::Japanese ? "Kotoba" : "Korean";
}

runtime::Task<bool> LanguagePackEngine::is_model_loaded() {
    auto guard = co_await m_lock.read();
    co_return m_context != nullptr;
}

runtime::Task<Result<void>> LanguagePackEngine::load_model() {
    const std::string label(this->label());
    CO_TRY(local_ai::require(false, label + " model"));
    auto guard = co_await m_lock.write();
    if (m_context) {
        logging::info(kModule, "{} model already loaded, skipping", label);
        co_return Result<void>{};
    }
    const auto path = m_models_dir / file_name();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        co_return error(fmt::format("{} model file not found at {}. Please download it first.",
                                    label, path.string()));
    std::string lower = label;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    logging::info(kModule, "Loading {} model from: {}", lower, path.string());
    // Shared on the blocking thread: the coroutine frame never holds the unique owner.
    auto build = [path]() -> Result<std::shared_ptr<const ml::whisper::Context>> {
        auto context = ml::whisper::Context::from_file(path);
        if (!context) return error(context.error());
        return std::shared_ptr<const ml::whisper::Context>(std::move(*context));
    };
    auto context = co_await runtime::spawn_blocking(std::move(build));
    if (!context) co_return error(context.error());
    m_context = std::move(*context);
    logging::info(kModule, "{} model loaded successfully", label);
    co_return Result<void>{};
}

runtime::Task<Result<std::string>> LanguagePackEngine::with_model(
    std::function<Result<std::string>(const ml::whisper::Context*)> work) {
    auto guard = co_await m_lock.read();
    auto context = m_context;
    auto run = [context, work = std::move(work)] { return work(context.get()); };
    auto result = co_await runtime::spawn_blocking(std::move(run));
    co_return result;
}

std::shared_ptr<ParakeetEngine> parakeet_engine() {
    return parakeet_slot().get();
}
std::shared_ptr<LanguagePackEngine> kotoba_engine() {
    return kotoba_slot().get();
}
std::shared_ptr<LanguagePackEngine> korean_engine() {
    return korean_slot().get();
}

void set_parakeet_engine(std::shared_ptr<ParakeetEngine> engine) {
    parakeet_slot().set(std::move(engine));
}
void set_kotoba_engine(std::shared_ptr<LanguagePackEngine> engine) {
    kotoba_slot().set(std::move(engine));
}
void set_korean_engine(std::shared_ptr<LanguagePackEngine> engine) {
    korean_slot().set(std::move(engine));
}

runtime::Task<Result<void>> parakeet_init() {
    if (parakeet_engine()) co_return Result<void>{};
    co_return error("Failed to initialize Parakeet engine: not available in this build");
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
