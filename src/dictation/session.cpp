#include "dictation/session.h"

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

#include "database/manager.h"
#include "dictation/detail/session.h"
#include "dictation/hotkey.h"
#include "dictation/mic.h"
#include "dictation/overlay.h"
#include "dictation/platform.h"
#include "dictation/prefs.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

// The session's control: start, stop, cancel and toggle, run one after another, and the end
// of an utterance (the paste, the done state and its reset).
namespace dictation {
namespace session {
namespace {

constexpr std::string_view kModule = detail::kSessionModule;
using detail::debug_text;
using detail::emit;

}  // namespace

// --- session control --------------------------------------------------------------------

namespace {

struct StartValues {
    prefs::DictationSettings settings;
    std::optional<prefs::WidgetPosition> position;
};

StartValues read_start_values(const ipc::AppHandle& app) {
    StartValues values;
    if (auto state = app.state<database::AppState>()) {
        values.settings = prefs::get_settings(state->db_manager.pool());
        values.position = prefs::get_widget_position(state->db_manager.pool());
    }
    return values;
}

std::optional<std::pair<double, double>> anchor_of(const std::optional<prefs::WidgetPosition>& p) {
    if (!p) return std::nullopt;
    return std::make_pair(p->x, p->y);
}

void show_pill(const ipc::AppHandle& app, const std::optional<prefs::WidgetPosition>& position) {
    overlay::show_pill_at_anchor(app, anchor_of(position));
    hotkey::register_escape(app);
}

runtime::Task<void> fail_later(ipc::AppHandle app, ErrorKind kind, std::string detail) {
    if (current_phase() != Phase::Listening) co_return;
    co_await detail::cancel_socket();
    auto job = [app, kind, detail] { fail(app, kind, detail); };
    co_await runtime::spawn_blocking(std::move(job));
}

runtime::Task<void> start_now(ipc::AppHandle app) {
    if (!RUNTIME_ENABLED.load()) co_return;
    auto read = [app] { return read_start_values(app); };
    StartValues values = co_await runtime::spawn_blocking(std::move(read));
    const std::optional<AuthConfig> auth = detail::current_auth();
    if (!auth) {
        show_pill(app, values.position);
        fail(app, ErrorKind::SignedOut, "no credentials set");
        co_return;
    }
    if (!apply_input(app, PhaseInput::Start)) co_return;
    detail::advance_generation();
    auto capture = [settings = values.settings] {
        auto shared = desktop();
        PasteTarget target = shared->capture_frontmost().value_or(PasteTarget{});
        std::optional<FocusedContext> context;
        if (settings.screen_context_enabled &&
            !prefs::is_app_excluded(settings.screen_context_exclusions, target.bundle_id,
                                    target.name)) {
            context = shared->read_focused_context(settings.mode == prefs::ActivationMode::Toggle);
        }
        return std::make_pair(std::move(target), std::move(context));
    };
    auto [target, context] = co_await runtime::spawn_blocking(std::move(capture));
    logging::info(kModule, "[dictation] start — target pid={} app={} bundle={}", target.pid,
                  debug_text(target.name), debug_text(target.bundle_id));
    show_pill(app, values.position);

    auto socket = co_await ensure_socket(app, *auth);
    if (!socket) {
        const bool refused = socket.error().find("401") != std::string::npos ||
                             socket.error().find("403") != std::string::npos;
        fail(app, refused ? ErrorKind::SignedOut : ErrorKind::Offline, socket.error());
        co_return;
    }
    WsCmd start;
    start.kind = WsCmd::Kind::Start;
    start.frame.language = values.settings.language;
    start.frame.app_bundle_id = target.bundle_id;
    start.frame.app_name = target.name;
    if (context) {
        start.frame.context_text = context->text;
        start.frame.context_kind = context->kind;
    }
    start.target = std::move(target);
    if (!socket->send(std::move(start))) {
        fail(app, ErrorKind::Offline, "socket task gone");
        co_return;
    }
    // The session may have failed or been cancelled while it connected.
    if (current_phase() != Phase::Listening) co_return;
    auto tx = *socket;
    auto open_mic = [app, device = values.settings.mic_device, tx] {
        return start_mic(device, tx, [app](std::string_view text) {
            runtime::spawn(fail_later(app, ErrorKind::MicPermission, std::string(text)));
        });
    };
    auto mic = co_await runtime::spawn_blocking(std::move(open_mic));
    if (!mic) {
        co_await detail::cancel_socket();
        auto job = [app, text = mic.error()] { fail(app, ErrorKind::MicPermission, text); };
        co_await runtime::spawn_blocking(std::move(job));
    }
}

runtime::Task<void> stop_now(ipc::AppHandle app) {
    if (!apply_input(app, PhaseInput::Stop)) co_return;
    auto job = [] { stop_mic(); };
    co_await runtime::spawn_blocking(std::move(job));
    auto tx = co_await current_tx();
    if (!tx) {
        fail(app, ErrorKind::Offline, "socket not connected");
        co_return;
    }
    WsCmd finalize;
    finalize.kind = WsCmd::Kind::Finalize;
    if (!tx->send(std::move(finalize))) fail(app, ErrorKind::Offline, "socket task gone");
}

runtime::Task<void> cancel_now(ipc::AppHandle app) {
    const Phase before = current_phase();
    if (!apply_input(app, PhaseInput::Cancel)) co_return;
    auto job = [] { stop_mic(); };
    co_await runtime::spawn_blocking(std::move(job));
    if (before == Phase::Listening || before == Phase::Correcting) co_await detail::cancel_socket();
    hotkey::unregister_escape(app);
    overlay::hide_pill(app, RUNTIME_ENABLED.load());
}

runtime::Task<void> toggle_now(ipc::AppHandle app) {
    switch (current_phase()) {
        case Phase::Listening:
            co_await stop_now(app);
            break;
        case Phase::Correcting:
            break;
        default:
            co_await start_now(app);
            break;
    }
}

runtime::Task<void> run_op(ipc::AppHandle app, Op op) {
    switch (op) {
        case Op::Start:
            co_await start_now(app);
            break;
        case Op::Stop:
            co_await stop_now(app);
            break;
        case Op::Cancel:
            co_await cancel_now(app);
            break;
        case Op::Toggle:
            co_await toggle_now(app);
            break;
    }
}

// The strand: operations run one at a time in the order they were posted.
struct Queued {
    ipc::AppHandle app;
    Op op;
    std::shared_ptr<runtime::OneShotSender<bool>> done;
};
std::mutex g_queue_mutex;
std::deque<Queued> g_queue;  // guarded by g_queue_mutex
bool g_draining = false;     // guarded by g_queue_mutex

runtime::Task<void> drain() {
    while (true) {
        Queued next;
        {
            std::lock_guard lock(g_queue_mutex);
            if (g_queue.empty()) {
                g_draining = false;
                co_return;
            }
            next = std::move(g_queue.front());
            g_queue.pop_front();
        }
        co_await run_op(next.app, next.op);
        if (next.done) next.done->send(true);
    }
}

void enqueue(Queued item) {
    std::lock_guard lock(g_queue_mutex);
    g_queue.push_back(std::move(item));
    if (!g_draining) {
        g_draining = true;
        runtime::spawn(drain());
    }
}

runtime::Task<void> run_ordered(ipc::AppHandle app, Op op) {
    auto [sender, receiver] = runtime::oneshot<bool>();
    enqueue({app, op, std::make_shared<runtime::OneShotSender<bool>>(std::move(sender))});
    (void)co_await std::move(receiver);
}

runtime::Task<void> complete(ipc::AppHandle app, PasteTarget target, std::string text,
                             bool raw_fallback, std::optional<LatencyMs> latency) {
    auto stop = [] { stop_mic(); };
    co_await runtime::spawn_blocking(std::move(stop));
    auto inject = [app, target, text]() -> InjectResult {
        try {
            return desktop()->inject_text(app, target, text);
        } catch (const std::exception& e) {
            return std::unexpected(InjectError{InjectError::Kind::Failed,
                                               fmt::format("inject task panicked: {}", e.what())});
        }
    };
    InjectResult injected = co_await runtime::spawn_blocking(std::move(inject));
    if (!injected && injected.error().kind == InjectError::Kind::NotTrusted) {
        // The text is kept where the user can reach it; the failure is reported as usual.
        push_recent(text, target.name);
        if (app.shell() && !text.empty()) (void)app.shell()->write_clipboard_text(text);
        fail(app, ErrorKind::Accessibility, std::nullopt);
        co_return;
    }
    if (!injected) {
        logging::error(kModule, "[dictation] injection failed: {} — text left on clipboard",
                       injected.error().message);
    }
    detail::set_last_raw_fallback(raw_fallback);
    if (!apply_input(app, PhaseInput::Finish))
        logging::warn(kModule, "[dictation] finished outside Listening/Correcting phase");
    push_recent(text, target.name);
    emit(app, "dictation-done", to_json(DonePayload{text, raw_fallback, bool(injected), latency}));
    const std::uint64_t generation = detail::advance_generation();
    const auto limits = timeouts();
    co_await runtime::sleep(raw_fallback ? limits.reset_after_fallback : limits.reset);
    if (detail::generation() != generation) co_return;
    if (apply_input(app, PhaseInput::Reset)) {
        hotkey::unregister_escape(app);
        overlay::hide_pill(app, RUNTIME_ENABLED.load());
    }
}

}  // namespace

runtime::Task<void> start(ipc::AppHandle app) {
    co_await run_ordered(std::move(app), Op::Start);
}
runtime::Task<void> stop(ipc::AppHandle app) {
    co_await run_ordered(std::move(app), Op::Stop);
}
runtime::Task<void> cancel(ipc::AppHandle app) {
    co_await run_ordered(std::move(app), Op::Cancel);
}
runtime::Task<void> toggle(ipc::AppHandle app) {
    co_await run_ordered(std::move(app), Op::Toggle);
}
void post(const ipc::AppHandle& app, Op op) {
    enqueue({app, op, nullptr});
}

void finish_utterance(const ipc::AppHandle& app, PasteTarget target, std::string text,
                      bool raw_fallback, std::optional<LatencyMs> latency) {
    runtime::spawn(complete(app, std::move(target), std::move(text), raw_fallback, latency));
}

void handle_socket_death(const ipc::AppHandle& app, std::optional<Utterance> utterance,
                         std::optional<std::string> detail, std::optional<std::uint16_t> code) {
    if (!utterance) return;
    const ErrorKind kind = code == 1008 ? ErrorKind::SignedOut : ErrorKind::Offline;
    auto raw = utterance->raw_text();
    if (utterance->finalized_at && !raw.empty()) {
        finish_utterance(app, std::move(utterance->target), std::move(raw), true, std::nullopt);
        return;
    }
    fail(app, kind, std::move(detail));
}

runtime::Task<void> shutdown(ipc::AppHandle app) {
    auto job = [] { stop_mic(); };
    co_await runtime::spawn_blocking(std::move(job));
    set_phase_idle();
    co_await close_socket();
    hotkey::unregister_escape(app);
    emit_state(app);
}

}  // namespace session
}  // namespace dictation
