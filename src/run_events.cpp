/*
 * Reacts to the shell's run events. On Ready it reads the stored language preference on the
 * blocking pool and starts the other launch work in the background without waiting for any of it.
 * On ExitRequested with no exit code it sets a flag on the event to keep the process alive; with a
 * code it lets the exit proceed. On Reopen with no visible windows it shows the main window, and
 * on Exit it only logs. load_language_preference always marks the language as loaded, whether or
 * not a value was found, so waiters never block.
 */
#include <nlohmann/json.hpp>

#include "action_items/briefing.h"
#include "action_items/service.h"
#include "audio/meeting_detection_commands.h"
#include "database/manager.h"
#include "database/repositories/user_preferences.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "notifications/startup.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "setup.h"
#include "shell/shell.h"
#include "window_lifecycle/window_lifecycle.h"

namespace murnavel {
namespace {
constexpr std::string_view kModule = "murnavel";

// Moves the synchronous database read off the executor threads. The pool is copied into the
// lambda, and the lambda is named before the await, as spawn_blocking requires.
runtime::Task<void> load_language_preference_in_background(database::Pool pool) {
    auto load = [pool] { load_language_preference(pool); };
    co_await runtime::spawn_blocking(std::move(load));
}

// The launch tasks, each started in the background and none awaited.
void on_ready(const ipc::AppHandle& app) {
    auto state = app.state<database::AppState>();
    // If this early return skipped the loaded mark, every caller of wait_language_pref_loaded
    // would hang, because nothing else sets the flag.
    if (!state) {
        // The set-up's database step registers the state or ends start-up; without it no
        // task can run, but work waiting for the language must not wait for ever.
        logging::warn(kModule, "Launch tasks not started: the database is not open");
        preferences::mark_language_pref_loaded();
        return;
    }
    const auto& pool = state->db_manager.pool();
    // The task is spawned and not awaited, so on_ready returns before the cache is filled. Readers
    // must wait on the loaded flag rather than read the cache right away.
    runtime::spawn(load_language_preference_in_background(pool));
    logging::info(
        kModule,
        "Local engines not preloaded at launch (frontend preloads only for local-route users; "
        "others load lazily on first use)");
    action_items::listen_for_extraction_ready(app, pool);
    runtime::spawn(action_items::briefing::check_and_trigger_briefing(app, pool));
    runtime::spawn(audio::start_meeting_detection_if_enabled(app));
    notifications::start_history_purge(pool);
}

}  // namespace

void load_language_preference(const database::Pool& pool) {
    auto stored =
        database::repositories::UserPreferencesRepository::get(pool, "language_preference");
    // Both layers must hold a value: the read must succeed and the key must exist. A failed read
    // or a missing row leaves the cache unchanged. For example, a stored row
    // ('language_preference', 'de') puts "de" in the cache.
    if (stored && *stored) {
        logging::info(kModule, "📝 Initialized language preference from DB: {}", **stored);
        preferences::set_language_preference_cache(**stored);
    }
    // Set in every case: work waiting for the language goes on with what there is.
    preferences::mark_language_pref_loaded();
}

void on_run_event(const ipc::AppHandle& app, shell::RunEvent& event) {
    switch (event.kind) {
        case shell::RunEventKind::Ready:
            on_ready(app);
            break;
        case shell::RunEventKind::ExitRequested:
            // An exit request with no code is treated as a window close and is cancelled. A
            // request that carries a code, such as 0, is allowed.
            if (!event.exit_code) {
                logging::info(kModule,
                              "App exit requested by window close — staying alive in tray");
                // The event is passed by reference, so this flag is the handler's answer to the
                // caller.
                event.prevent_exit = true;
            } else {
                logging::info(kModule, "App exit requested (code=Some({})) — allowing",
                              *event.exit_code);
            }
            break;
        case shell::RunEventKind::Reopen:
            // If a window is already visible, a Reopen does nothing.
            if (!event.has_visible_windows) {
                logging::info(kModule, "Dock reopen with no visible windows — showing main window");
                window_lifecycle::show_main_window(app);
            }
            break;
        case shell::RunEventKind::Exit:
            logging::info(kModule, "App exiting");
            break;
    }
}

}  // namespace murnavel
