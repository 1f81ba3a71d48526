#include "whisper_engine/engine_slot.h"

#include "audio/transcription/engine_slot.h"
#include "logging/log.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine {
namespace {

constexpr std::string_view kModule = "whisper_engine";

audio::transcription::EngineSlot<WhisperEngine> g_engine;
audio::transcription::ModelsDirectorySlot g_models_dir;

}  // namespace

void set_models_directory() {
    auto dir = audio::transcription::app_models_directory();
    if (!dir) {
        logging::error(kModule, "{}", dir.error());
        return;
    }
    logging::info(kModule, "Models directory set to: {}", dir->string());
    g_models_dir.set(std::move(*dir));
}

std::optional<std::filesystem::path> get_models_directory() {
    return g_models_dir.get();
}

Result<void> whisper_init() {
    return g_engine.init([]() -> Result<std::shared_ptr<WhisperEngine>> {
        auto engine = WhisperEngine::new_with_models_dir(get_models_directory());
        if (!engine) return error("Failed to initialize whisper engine: " + engine.error());
        return std::move(*engine);
    });
}

std::shared_ptr<WhisperEngine> shared_engine() {
    return g_engine.get();
}

std::shared_ptr<WhisperEngine> fill_engine_slot(std::shared_ptr<WhisperEngine> engine) {
    return g_engine.fill(std::move(engine));
}

void reset_slots_for_tests() {
    g_engine.set(nullptr);
    g_models_dir.set(std::nullopt);
}

}  // namespace whisper_engine
