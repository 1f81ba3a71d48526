#include "dictation/dictation.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "database/manager.h"
#include "dictation/hotkey.h"
#include "dictation/overlay.h"
#include "dictation/platform.h"
#include "dictation/prefs.h"
#include "dictation/session.h"
#include "dictation/x11/x11_desktop.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "shell/shell.h"
#include "tray/tray.h"

namespace dictation {

std::atomic<std::uint64_t> PAUSED_UNTIL{0};

namespace {

constexpr std::string_view kModule = "dictation";

// One runtime change at a time: start-up, the switch, pauses and resumes. Without it the
// start-up enable could land after a pause the tray sent meanwhile and undo it.
runtime::AsyncMutex& transitions() {
    static runtime::AsyncMutex lock;
    return lock;
}

runtime::Task<Result<void>> enable_unlocked(ipc::AppHandle app);
runtime::Task<void> disable_unlocked(ipc::AppHandle app);

std::uint64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void refresh_tray(const ipc::AppHandle& app) {
    if (app.shell()) tray::update_tray_menu(app);
}

runtime::Task<bool> stored_enabled(ipc::AppHandle app) {
    auto state = app.state<database::AppState>();
    if (!state) co_return false;
    auto job = [state] { return prefs::get_enabled(state->db_manager.pool()); };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

std::string strip_quotes(std::string text) {
    while (!text.empty() && text.front() == '"') text.erase(text.begin());
    while (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

// A pause's timer: ends the pause unless a resume or a newer pause replaced its token.
runtime::Task<void> pause_timer(ipc::AppHandle app, std::chrono::seconds duration,
                                std::uint64_t token) {
    // Sleeps in bounded steps: a saturated duration must not overflow the clock.
    auto left = duration;
    constexpr auto kStep = std::chrono::hours(24);
    while (left > std::chrono::seconds(0)) {
        auto step = std::min<std::chrono::seconds>(left, kStep);
        co_await runtime::sleep(step);
        left -= step;
        if (PAUSED_UNTIL.load() != token) co_return;
    }
    auto guard = co_await transitions().lock();
    if (PAUSED_UNTIL.load() != token) co_return;
    PAUSED_UNTIL = 0;
    if (co_await stored_enabled(app)) {
        auto enabled = co_await enable_unlocked(app);
        if (!enabled)
            logging::warn(kModule, "[dictation] auto-resume after pause failed: {}",
                          enabled.error());
    }
    refresh_tray(app);
}

runtime::Task<void> init_task(ipc::AppHandle app) {
    if (!app.state<database::AppState>()) {
        logging::warn(kModule, "[dictation] AppState unavailable at init — skipping");
        co_return;
    }
    auto guard = co_await transitions().lock();
    if (!co_await stored_enabled(app)) {
        logging::info(kModule, "[dictation] disabled (dictation_enabled=false)");
        co_return;
    }
    // A switch or pause that came first has already decided.
    if (RUNTIME_ENABLED.load() || PAUSED_UNTIL.load() != 0) co_return;
    auto enabled = co_await enable_unlocked(app);
    if (!enabled)
        logging::warn(kModule, "[dictation] enable at startup failed: {}", enabled.error());
}

}  // namespace

std::chrono::seconds pause_seconds(std::uint64_t minutes) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t seconds = minutes > kMax / 60 ? kMax : minutes * 60;
    return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

tray::DictationStatus tray_status() {
    tray::DictationStatus status;
    status.paused_until = PAUSED_UNTIL.load();
    status.runtime_enabled = RUNTIME_ENABLED.load();
    const auto payload = session::state_payload();
    status.phase = static_cast<tray::DictationPhase>(payload.state);
    if (payload.error_kind) {
        switch (*payload.error_kind) {
            case ErrorKind::MicPermission:
                status.error_kind = tray::DictationErrorKind::MicPermission;
                break;
            case ErrorKind::Accessibility:
                status.error_kind = tray::DictationErrorKind::Accessibility;
                break;
            case ErrorKind::Offline:
                status.error_kind = tray::DictationErrorKind::Offline;
                break;
            case ErrorKind::SignedOut:
                status.error_kind = tray::DictationErrorKind::SignedOut;
                break;
        }
    }
    for (const auto& recent : session::recent_dictations())
        status.recent.push_back({recent.text, recent.app_name, recent.unix_secs});
    status.hotkey_display = hotkey::current_hotkey_display();
    return status;
}

void init(const ipc::AppHandle& app) {
    tray::set_dictation_source(tray_status);
    if (app.shell() && app.shell()->has_windows()) {
        if (auto x11_desktop = x11::make_desktop(app.shell())) {
            set_desktop(std::move(x11_desktop));
        } else {
            logging::info(kModule, "[dictation] no X11 display with XTest — text is not pasted");
        }
    } else {
        logging::info(kModule, "[dictation] headless — no overlay panels or shortcuts");
    }
    app.events().listen("dictation-tray-command", [app](const ipc::Event& event) {
        std::string text;
        if (event.payload) {
            text = event.payload->is_string() ? event.payload->get<std::string>()
                                              : event.payload->dump();
        }
        runtime::spawn(handle_tray_command(app, strip_quotes(std::move(text))));
    });
    runtime::spawn(init_task(app));
}

runtime::Task<Result<void>> enable_runtime(ipc::AppHandle app) {
    auto guard = co_await transitions().lock();
    co_return co_await enable_unlocked(std::move(app));
}

runtime::Task<void> disable_runtime(ipc::AppHandle app) {
    auto guard = co_await transitions().lock();
    co_await disable_unlocked(std::move(app));
}

namespace {

runtime::Task<Result<void>> enable_unlocked(ipc::AppHandle app) {
    prefs::DictationSettings settings;
    std::optional<prefs::WidgetPosition> position;
    if (auto state = app.state<database::AppState>()) {
        auto job = [state] {
            return std::make_pair(prefs::get_settings(state->db_manager.pool()),
                                  prefs::get_widget_position(state->db_manager.pool()));
        };
        auto read = co_await runtime::spawn_blocking(std::move(job));
        settings = std::move(read.first);
        position = read.second;
    }
    overlay::ensure_windows(app);
    if (position) overlay::apply_widget_position(app, position->x, position->y);
    overlay::show_widget(app);
    auto applied = hotkey::apply_hotkey(app, settings.hotkey, settings.mode);
    if (!applied) {
        logging::error(kModule,
                       "[dictation] hotkey '{}' could not be registered ({}) — enabling dictation "
                       "anyway; the widget works, the shortcut will not until a different one is "
                       "chosen in Settings.",
                       settings.hotkey, applied.error());
    }
    desktop()->follow_focus(true);
    RUNTIME_ENABLED = true;
    session::emit_state(app);
    logging::info(kModule, "[dictation] runtime enabled");
    co_return Result<void>{};
}

runtime::Task<void> disable_unlocked(ipc::AppHandle app) {
    RUNTIME_ENABLED = false;
    desktop()->follow_focus(false);
    hotkey::unregister_hotkey(app);
    co_await session::shutdown(app);
    overlay::hide_all(app);
    logging::info(kModule, "[dictation] runtime disabled");
}

}  // namespace

runtime::Task<void> pause_for(ipc::AppHandle app, std::chrono::seconds duration) {
    const auto now = unix_now();
    const auto secs = static_cast<std::uint64_t>(duration.count());
    const std::uint64_t token = secs > std::numeric_limits<std::uint64_t>::max() - now
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : now + secs;
    auto guard = co_await transitions().lock();
    PAUSED_UNTIL = token;
    co_await disable_unlocked(app);
    refresh_tray(app);
    runtime::spawn(pause_timer(app, duration, token));
}

runtime::Task<Result<void>> resume_from_pause(ipc::AppHandle app) {
    auto guard = co_await transitions().lock();
    PAUSED_UNTIL = 0;
    Result<void> result;
    if (co_await stored_enabled(app)) result = co_await enable_unlocked(app);
    refresh_tray(app);
    co_return result;
}

runtime::Task<void> handle_tray_command(ipc::AppHandle app, std::string command) {
    if (command == "toggle") {
        co_await session::toggle(app);
    } else if (command == "resume") {
        auto resumed = co_await resume_from_pause(app);
        if (!resumed) logging::warn(kModule, "[dictation] tray resume failed: {}", resumed.error());
    } else if (command == "pause_1h") {
        co_await pause_for(app, std::chrono::seconds(3600));
    } else {
        logging::warn(kModule, "[dictation] unknown tray command: {}", command);
    }
}

}  // namespace dictation
