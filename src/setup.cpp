#include "setup.h"

#include <nlohmann/json.hpp>

#include "action_items/scheduler.h"
#include "audio/recording_control.h"
#include "database/startup.h"
#include "dictation/dictation.h"
#include "ipc/app_handle.h"
#include "korean_engine/commands.h"
#include "korean_engine/korean_engine.h"
#include "kotoba_engine/commands.h"
#include "kotoba_engine/kotoba_engine.h"
#include "llm/llm_commands.h"
#include "llm/tessalune_engine.h"
#include "logging/log.h"
#include "meeting_end_analytics.h"
#include "notifications/startup.h"
#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/transcription_slot.h"
#include "paths/paths.h"
#include "prompts/prompt_cache.h"
#include "runtime/runtime.h"
#include "shell/deep_link.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "speech_pack/pack_engine.h"
#include "summary/service.h"
#include "summary/templates/loader.h"
#include "telemetry/startup.h"
#include "tray/tray.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/transcription_slot.h"
#include "window_lifecycle/window_lifecycle.h"

namespace murnavel {
namespace {

constexpr std::string_view kModule = "murnavel";

// The interface writes prompts-cache.json into the data folder; lookups read it from there.
void set_prompt_cache_path() {
    logging::info(kModule, "Initializing prompt cache path...");
    auto folder = paths::resolve(paths::BaseDirectory::AppData);
    if (!folder) {
        logging::warn(kModule, "Failed to resolve app data directory for prompts cache");
        return;
    }
    auto file = *folder / "prompts-cache.json";
    logging::info(kModule, "Setting prompt cache path to: {}", file.string());
    prompts::set_cache_file_path(std::move(file));
}

// The resource folder's templates join the template catalogue.
void set_bundled_templates_dir() {
    logging::info(kModule, "Initializing bundled templates directory...");
    auto resources = paths::resolve(paths::BaseDirectory::Resource);
    if (!resources) {
        logging::warn(kModule, "Failed to resolve resource directory for templates");
        return;
    }
    auto folder = *resources / "templates";
    logging::info(kModule, "Setting bundled templates directory to: {}", folder.string());
    summary::templates::loader::set_bundled_templates_dir(std::move(folder));
}

// Telemetry needs its files' folder; without it the rest of the set-up goes on.
void start_telemetry_paths() {
    logging::info(kModule, "Initializing telemetry system...");
    auto folder = paths::resolve(paths::BaseDirectory::AppData);
    if (!folder) {
        logging::warn(kModule, "Failed to resolve app data directory for telemetry");
        return;
    }
    telemetry::start_telemetry(*folder);
}

}  // namespace

Result<void> on_setup(const ipc::AppHandle& app) {
    logging::info(kModule, "Application setup complete");
    const bool desktop = app.shell() && app.shell()->has_windows();
    // The tray, the quit confirmation and get_recording_state read the real recording state.
    audio::recording_commands::install_recording_control(app);
    install_meeting_end_analytics();
    if (desktop) window_lifecycle::attach_close_to_tray(app);
    if (auto panels = app.shell()->register_panel_extension(); !panels) {
        return error("Failed to setup app: " + panels.error());
    }
    app.events().listen("deep-link://new-url",
                        [app](const ipc::Event& event) { on_deep_link(app, event); });
    if (desktop) {
        if (auto created = tray::create_tray(app); !created) {
            logging::error(kModule, "Failed to create system tray: {}", created.error());
        }
    }
    logging::info(kModule, "Initializing notification system...");
    notifications::start_manager(app);
    // Before the recovery, which may start summary jobs through it.
    summary::register_summary_jobs(
        app.states(), std::make_shared<summary::SummaryService>(summary::default_service_hooks()));
    runtime::spawn(recover_interrupted_meetings(app));
    // The action-item reminder loop: it waits for the database on its own.
    action_items::scheduler::spawn_scheduler(app);
    // Each speech engine, in the order Whisper, Kotoba, Korean, Parakeet: its models
    // directory, then its initialisation in the background.
    whisper_engine::set_models_directory();
    runtime::spawn([]() -> runtime::Task<void> {
        // Named before it is awaited: g++ 12 destroys a lambda temporary inside co_await twice.
        auto initialize = [] { return whisper_engine::whisper_init(); };
        auto initialized = co_await runtime::spawn_blocking(std::move(initialize));
        if (!initialized) {
            logging::error(kModule, "Failed to initialize Whisper engine on startup: {}",
                           initialized.error());
        }
    }());
    // The transcription service's slots take the engines as they are created.
    whisper_engine::install_transcription_slot();
    kotoba_engine::install_transcription_slot();
    korean_engine::install_transcription_slot();
    parakeet_engine::install_transcription_slot();
    for (speech_pack::PackSlot* pack : {&kotoba_engine::slot(), &korean_engine::slot()}) {
        pack->set_models_directory();
        runtime::spawn([](speech_pack::PackSlot* slot) -> runtime::Task<void> {
            if (auto initialized = slot->init(); !initialized)
                logging::error(kModule, "Failed to initialize {} engine on startup: {}",
                               slot->spec().title, initialized.error());
            co_return;
        }(pack));
    }
    parakeet_engine::set_models_directory();
    runtime::spawn([]() -> runtime::Task<void> {
        auto initialize = [] { return parakeet_engine::parakeet_init(); };
        auto initialized = co_await runtime::spawn_blocking(std::move(initialize));
        if (!initialized) {
            logging::error(kModule, "Failed to initialize Parakeet engine on startup: {}",
                           initialized.error());
        }
    }());

    // The local language model: swapped for a new language while loaded, unloaded when the
    // cloud route turns on.
    llm::register_language_swap(app.states(), llm::TessaluneEngine::instance());
    llm::register_cloud_unload(llm::TessaluneEngine::instance());

    // The database start-up blocks the set-up: everything after it may rely on the state.
    if (auto database = database::initialize_database_on_startup(app); !database) {
        return error("Failed to initialize database: " + database.error());
    }

    dictation::init(app);
    set_bundled_templates_dir();
    set_prompt_cache_path();
    start_telemetry_paths();
    return {};
}

void on_second_instance(const ipc::AppHandle& app, const shell::Launch& launch) {
    logging::info(kModule, "🔒 Second instance blocked - focusing existing window");
    if (!app.shell() || !app.shell()->window(window_lifecycle::kMainWindow)) return;
    // A launch asks for the application: a window hidden to the tray comes back too, or the
    // launch would show nothing where no tray is there to open it.
    window_lifecycle::show_main_window(app);
}

void on_deep_link(const ipc::AppHandle& app, const ipc::Event& event) {
    const std::string text = event.payload ? event.payload->dump() : "null";
    logging::info(kModule, "Deep link received: {:?}", shell::redact_link_list(text));
    try {
        app.events().emit("deep-link", nlohmann::json(text));
    } catch (const std::exception& e) {
        logging::error(kModule, "Failed to emit deep link event: {}", e.what());
    }
}

}  // namespace murnavel
