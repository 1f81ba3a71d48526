#include "tray/tray.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "app_context/default_icon.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "window_lifecycle/recording_control.h"
#include "window_lifecycle/window_lifecycle.h"

namespace tray {
namespace {

constexpr std::string_view kModule = "tray";

std::mutex g_mutex;
std::function<DictationStatus()> g_dictation;  // guarded by g_mutex

DictationStatus dictation_status() {
    std::function<DictationStatus()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_dictation;
    }
    return source ? source() : DictationStatus{};
}

std::uint64_t now_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

shell::Menu menu_for(RecordingState state) {
    return build_menu(state, dictation_status(), now_seconds());
}

void run_in_main(const ipc::AppHandle& app, std::string script) {
    if (!app.shell()) return;
    if (auto* window = app.shell()->window(window_lifecycle::kMainWindow))
        (void)window->eval(std::move(script));
}

// The log texts of one tray recording action.
struct ActionTexts {
    const char* starting;  // logged before the call, or null
    const char* done;
    const char* failed;  // followed by ": <cause>"
};

// Runs one recording action of the control. A failure refreshes the menu: it offered an action
// for a state that no longer holds.
template <class Action>
runtime::Task<void> run_recording_action(ipc::AppHandle app, Action action, ActionTexts texts) {
    if (texts.starting) logging::info(kModule, "{}", texts.starting);
    // Held across the wait: a control installed meanwhile must not free this one.
    auto control = window_lifecycle::recording_control();
    auto run = action(*control);
    auto done = co_await std::move(run);
    if (done) {
        logging::info(kModule, "{}", texts.done);
    } else {
        logging::error(kModule, "{}: {}", texts.failed, done.error());
        auto refresh = update_tray_menu_async(app);
        co_await std::move(refresh);
    }
}

runtime::Task<void> stop_recording_handler(ipc::AppHandle app) {
    return run_recording_action(
        app,
        [](window_lifecycle::RecordingControl& control) {
            return control.stop(window_lifecycle::RecordingArgs{});
        },
        {"Tray: Calling stop_recording directly", "Tray: Recording stopped successfully",
         "Tray: Failed to stop recording"});
}

runtime::Task<void> pause_recording_handler(ipc::AppHandle app) {
    return run_recording_action(
        app, [](window_lifecycle::RecordingControl& control) { return control.pause(); },
        {nullptr, "Recording paused from tray", "Failed to pause recording from tray"});
}

runtime::Task<void> resume_recording_handler(ipc::AppHandle app) {
    return run_recording_action(
        app, [](window_lifecycle::RecordingControl& control) { return control.resume(); },
        {nullptr, "Recording resumed from tray", "Failed to resume recording from tray"});
}

runtime::Task<void> toggle_recording_handler(ipc::AppHandle app) {
    const auto state = window_lifecycle::recording_control()->state();
    if (!state.is_recording) {
        set_tray_state(app, RecordingState::Starting);
        logging::info(kModule, "Emitting start recording event from tray");
        run_in_main(app, "sessionStorage.setItem('autoStartRecording', 'true')");
        run_in_main(app, "window.location.assign('/')");
        co_return;
    }
    // The menu was stale: a recording runs, so the click stops it.
    set_tray_state(app, RecordingState::Stopping);
    auto stop = stop_recording_handler(app);
    co_await std::move(stop);
}

void emit_dictation_command(const ipc::AppHandle& app, const char* word) {
    app.emit("dictation-tray-command", nlohmann::json(word));
}

}  // namespace

void set_dictation_source(std::function<DictationStatus()> source) {
    std::lock_guard lock(g_mutex);
    g_dictation = std::move(source);
}

Result<void> create_tray(const ipc::AppHandle& app) {
    if (!app.shell()) return error("tray: no shell");
    shell::TrayOptions options;
    options.id = kTrayId;
    options.tooltip = MURNAVEL_PRODUCT_NAME;
    options.icon_rgba = app_context::default_window_icon();
    options.icon_size = static_cast<int>(app_context::kIconSize);
    options.menu = menu_for(RecordingState::Stopped);
    options.on_menu_event = [app](const std::string& id) { on_menu_event(app, id); };
    auto created = app.shell()->create_tray(std::move(options));
    if (!created) return error(created.error());
    update_tray_menu(app);
    return {};
}

namespace {
void refresh_menu(const ipc::AppHandle& app);
}

void update_tray_menu(const ipc::AppHandle& app) {
    // The tray lives in the shell: without one there is nothing to refresh.
    if (!app.shell()) return;
    // The application (a test's, or one shutting down) may end during the wait; its state
    // registry's lifeline says so, and keeps it from ending while the menu is rebuilt.
    runtime::spawn(
        [](ipc::AppHandle app, std::weak_ptr<ipc::Lifeline> alive) -> runtime::Task<void> {
            co_await runtime::sleep(std::chrono::milliseconds(100));
            auto line = alive.lock();
            if (!line) co_return;
            std::shared_lock lock(line->mutex);
            if (line->alive) refresh_menu(app);
        }(app, app.states().lifeline()));
}

runtime::Task<void> update_tray_menu_async(ipc::AppHandle app) {
    refresh_menu(app);
    co_return;
}

namespace {
void refresh_menu(const ipc::AppHandle& app) {
    logging::info(kModule, "Tray: update_tray_menu_async called");
    const auto recording = window_lifecycle::recording_control()->state();
    logging::info(kModule, "Tray: get_current_recording_state - is_recording: {}, is_paused: {}",
                  recording.is_recording, recording.is_paused);
    RecordingState state = RecordingState::Stopped;
    if (!recording.is_recording) {
        logging::info(kModule, "Tray: Recording state is Stopped");
    } else if (recording.is_paused) {
        state = RecordingState::Paused;
        logging::info(kModule, "Tray: Recording state is Paused");
    } else {
        state = RecordingState::Recording;
        logging::info(kModule, "Tray: Recording state is Recording");
    }
    logging::info(kModule, "Tray: Current recording state: {}", state_name(state));
    auto menu = menu_for(state);
    auto* tray = app.shell() ? app.shell()->tray(kTrayId) : nullptr;
    if (!tray) {
        logging::warn(kModule, "Tray: Could not find tray with id 'main-tray'");
        return;
    }
    auto set = tray->set_menu(std::move(menu));
    logging::info(kModule, "Tray: Menu update result: {}",
                  set ? "Ok(())" : "Err(" + set.error() + ")");
}
}  // namespace

void set_tray_state(const ipc::AppHandle& app, RecordingState state) {
    logging::info(kModule, "Tray: Setting intermediate state: {}", state_name(state));
    auto menu = menu_for(state);
    auto* tray = app.shell() ? app.shell()->tray(kTrayId) : nullptr;
    if (!tray) {
        logging::warn(kModule, "Tray: Could not find tray with id 'main-tray'");
        return;
    }
    auto set = tray->set_menu(std::move(menu));
    logging::info(kModule, "Tray: Intermediate state menu update result: {}",
                  set ? "Ok(())" : "Err(" + set.error() + ")");
}

void focus_main_window(const ipc::AppHandle& app) {
    auto* window = app.shell() ? app.shell()->window(window_lifecycle::kMainWindow) : nullptr;
    if (!window) {
        logging::warn(kModule, "Could not find main window");
        return;
    }
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
    (void)window->eval("window.focus()");
}

void on_menu_event(const ipc::AppHandle& app, const std::string& id) {
    if (id == "toggle_recording") {
        focus_main_window(app);
        runtime::spawn(toggle_recording_handler(app));
    } else if (id == "pause_recording") {
        set_tray_state(app, RecordingState::Pausing);
        runtime::spawn(pause_recording_handler(app));
    } else if (id == "resume_recording") {
        set_tray_state(app, RecordingState::Resuming);
        runtime::spawn(resume_recording_handler(app));
    } else if (id == "stop_recording") {
        set_tray_state(app, RecordingState::Stopping);
        focus_main_window(app);
        runtime::spawn(stop_recording_handler(app));
    } else if (id == "dictation_toggle") {
        emit_dictation_command(app, "toggle");
    } else if (id == "dictation_pause_1h") {
        emit_dictation_command(app, "pause_1h");
    } else if (id == "dictation_resume") {
        emit_dictation_command(app, "resume");
    } else if (id == "dictation_settings") {
        focus_main_window(app);
        run_in_main(app, "window.location.assign('/settings?tab=dictation')");
    } else if (id == "open_window") {
        focus_main_window(app);
    } else if (id == "settings") {
        focus_main_window(app);
        run_in_main(app, "(window.openSettings && window.openSettings())");
    } else if (id == "quit") {
        window_lifecycle::request_quit(app);
    }
}

}  // namespace tray
