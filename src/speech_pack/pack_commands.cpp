#include "speech_pack/pack_commands.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "ipc/command_table.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "speech_pack/pack_engine.h"

namespace speech_pack {
namespace {

constexpr std::string_view kModule = "speech_pack";

void emit(const ipc::AppHandle& app, const std::string& event,
          const nlohmann::ordered_json& payload, std::string_view failure) {
    try {
        app.emit(event, payload);
    } catch (const std::exception& e) {
        logging::error(kModule, "{}: {}", failure, e.what());
    }
}

std::string status_text(const PackStatus& status) {
    if (std::holds_alternative<Available>(status)) return "Available";
    if (std::holds_alternative<Missing>(status)) return "Missing";
    if (const auto* d = std::get_if<Downloading>(&status))
        return "Downloading:" + std::to_string(d->progress);
    return "Corrupted:" + std::get<Corrupted>(status).reason;
}

runtime::Task<Result<void>> load(PackSlot& slot, ipc::AppHandle app) {
    auto engine = slot.engine();
    if (!engine) co_return error(engine.error());
    const PackSpec& spec = slot.spec();
    const std::string target(spec.lower);
    logging::info(kModule, "engine_swap_started: target={}", spec.title);
    const auto started = std::chrono::steady_clock::now();
    emit(app, "engine-swapping", {{"target", target}}, "Failed to emit engine-swapping event");
    auto loaded = co_await (*engine)->load_model();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    if (loaded) {
        logging::info(kModule, "engine_swap_completed: target={}, duration_ms={}", spec.title, ms);
        emit(app, "engine-ready", {{"target", target}}, "Failed to emit engine-ready event");
        co_return Result<void>{};
    }
    const std::string message =
        fmt::format("Failed to load {} model: {}", spec.lower, loaded.error());
    logging::error(kModule, "engine_swap_failed: target={}, duration_ms={}, error={}", spec.title,
                   ms, message);
    emit(app, "engine-ready", {{"target", target}, {"error", message}},
         "Failed to emit engine-ready event");
    co_return error(message);
}

runtime::Task<Result<void>> download(PackSlot& slot, ipc::AppHandle app) {
    auto engine = slot.engine();
    if (!engine) co_return error(engine.error());
    const PackSpec& spec = slot.spec();
    const std::string lower(spec.lower), title(spec.title);
    auto progress = [app, lower, title](uint8_t percent) {
        logging::info(kModule, "{} download progress: {}%", title, percent);
        emit(app, lower + "-download-progress", {{"progress", percent}},
             fmt::format("Failed to emit {} download progress", lower));
    };
    auto done = co_await (*engine)->download_model(progress);
    if (!done) {
        emit(app, lower + "-download-error", {{"error", done.error()}},
             fmt::format("Failed to emit {} download error", lower));
        co_return error(fmt::format("Failed to download {} model: {}", lower, done.error()));
    }
    emit(app, lower + "-warmup-started", nlohmann::ordered_json::object(),
         fmt::format("Failed to emit {} warmup started", lower));
    auto warmed = co_await (*engine)->pre_warm_model();
    if (!warmed)
        logging::warn(kModule, "{} pre-warm failed (non-fatal): {}", title, warmed.error());
    emit(app, lower + "-download-complete", nlohmann::ordered_json::object(),
         fmt::format("Failed to emit {} download complete", lower));
    co_return Result<void>{};
}

}  // namespace

void PackSlot::set_models_directory() {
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
            logging::error(kModule, "Failed to create models directory for {}: {}", m_spec.lower,
                           ec.message());
            return;
        }
    }
    logging::info(kModule, "{} models directory set to: {}", m_spec.title, dir.string());
    m_models_dir.set(dir);
}

std::optional<std::filesystem::path> PackSlot::models_directory() const {
    return m_models_dir.get();
}

Result<void> PackSlot::init() {
    Listener listener;
    std::shared_ptr<PackEngine> created;
    auto initialized = m_engine.init([&]() -> Result<std::shared_ptr<PackEngine>> {
        auto dir = m_models_dir.get();
        if (!dir) return error(fmt::format("{} models directory not set", m_spec.title));
        auto engine = PackEngine::create(m_spec, *dir, settings_from_environment(m_spec));
        if (!engine)
            return error(
                fmt::format("Failed to initialize {} engine: {}", m_spec.lower, engine.error()));
        // Quick file-system work, done here rather than in a task of its own.
        (*engine)->cleanup_stale_downloads();
        created = *engine;
        std::lock_guard lock(m_listener_mutex);
        listener = m_on_created;
        return std::move(*engine);
    });
    if (!initialized) return initialized;
    // Told outside the slot's lock, and only by the call that created the engine.
    if (created && listener) listener(std::move(created));
    return {};
}

void PackSlot::on_created(Listener listener) {
    std::lock_guard lock(m_listener_mutex);
    m_on_created = std::move(listener);
}

Result<std::shared_ptr<PackEngine>> PackSlot::engine() const {
    auto engine = m_engine.get();
    if (!engine) return error(fmt::format("{} engine not initialized", m_spec.title));
    return engine;
}

void PackSlot::reset_for_tests() {
    m_engine.set(nullptr);
    m_models_dir.set(std::nullopt);
}

void register_pack_commands(ipc::CommandTable& table, PackSlot& slot) {
    const std::string p(slot.spec().lower);
    table.add_async(p + "_init", {}, [&slot] { return slot.init(); });
    table.add_async(p + "_get_model_status", {}, [&slot]() -> runtime::Task<Result<std::string>> {
        auto engine = slot.engine();
        if (!engine) co_return error(engine.error());
        co_return status_text(co_await (*engine)->get_model_status());
    });
    table.add_async(p + "_get_model_info", {},
                    [&slot]() -> runtime::Task<Result<nlohmann::ordered_json>> {
                        auto engine = slot.engine();
                        if (!engine) co_return error(engine.error());
                        co_return to_json(co_await (*engine)->get_model_info());
                    });
    table.add_async(p + "_is_model_loaded", {}, [&slot]() -> runtime::Task<Result<bool>> {
        auto engine = slot.engine();
        if (!engine) co_return error(engine.error());
        co_return co_await (*engine)->is_model_loaded();
    });
    table.add_async(p + "_load_model", {"app"},
                    [&slot](ipc::AppHandle app) { return load(slot, std::move(app)); });
    table.add_async(p + "_unload_model", {}, [&slot]() -> runtime::Task<Result<bool>> {
        auto engine = slot.engine();
        if (!engine) co_return error(engine.error());
        co_return co_await (*engine)->unload_model();
    });
    table.add_async(p + "_download_model", {"app"},
                    [&slot](ipc::AppHandle app) { return download(slot, std::move(app)); });
    table.add_async(p + "_cancel_download", {}, [&slot]() -> Result<void> {
        auto engine = TRY(slot.engine());
        if (!engine->download_running())
            return error("Failed to cancel download: No download in progress to cancel");
        engine->request_cancel();
        logging::info(kModule, "{} download cancellation requested", slot.spec().title);
        return {};
    });
}

}  // namespace speech_pack
