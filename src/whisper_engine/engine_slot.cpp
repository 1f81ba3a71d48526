#include "whisper_engine/engine_slot.h"

#include <mutex>

#include "logging/log.h"
#include "paths/paths.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine {
namespace {

constexpr std::string_view kModule = "whisper_engine";

std::mutex g_engine_mutex;
std::shared_ptr<WhisperEngine> g_engine;  // guarded by g_engine_mutex

std::mutex g_dir_mutex;
std::optional<std::filesystem::path> g_models_dir;  // guarded by g_dir_mutex

}  // namespace

void set_models_directory() {
    auto base = paths::resolve(paths::BaseDirectory::AppData);
    if (!base) {
        logging::error(kModule, "Failed to get app data dir: {}", base.error());
        return;
    }
    const auto dir = *base / "models";
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            logging::error(kModule, "Failed to create models directory: {}", ec.message());
            return;
        }
    }
    logging::info(kModule, "Models directory set to: {}", dir.string());
    std::lock_guard lock(g_dir_mutex);
    g_models_dir = dir;
}

std::optional<std::filesystem::path> get_models_directory() {
    std::lock_guard lock(g_dir_mutex);
    return g_models_dir;
}

Result<void> whisper_init() {
    std::lock_guard lock(g_engine_mutex);
    if (g_engine) return {};
    auto engine = WhisperEngine::new_with_models_dir(get_models_directory());
    if (!engine) return error("Failed to initialize whisper engine: " + engine.error());
    g_engine = std::move(*engine);
    return {};
}

std::shared_ptr<WhisperEngine> shared_engine() {
    std::lock_guard lock(g_engine_mutex);
    return g_engine;
}

std::shared_ptr<WhisperEngine> fill_engine_slot(std::shared_ptr<WhisperEngine> engine) {
    std::lock_guard lock(g_engine_mutex);
    if (!g_engine) g_engine = std::move(engine);
    return g_engine;
}

void reset_slots_for_tests() {
    {
        std::lock_guard lock(g_engine_mutex);
        g_engine.reset();
    }
    std::lock_guard lock(g_dir_mutex);
    g_models_dir.reset();
}

}  // namespace whisper_engine
