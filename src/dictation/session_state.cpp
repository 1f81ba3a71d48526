#include "dictation/session.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dictation/detail/session.h"
#include "dictation/mic.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "tray/tray.h"

// The session's process-wide state: the phase machine, the last error, the recent texts and
// the socket task's deadlines.
namespace dictation {

std::atomic<bool> RUNTIME_ENABLED{false};

namespace {

constexpr std::string_view kModule = detail::kSessionModule;
using detail::debug_text;
using detail::emit;

std::mutex g_phase_mutex;
Phase g_phase = Phase::Idle;  // guarded by g_phase_mutex
std::mutex g_error_mutex;
std::optional<ErrorKind> g_last_error;  // guarded by g_error_mutex
std::mutex g_recents_mutex;
std::vector<RecentDictation> g_recents;  // guarded by g_recents_mutex
std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_last_raw_fallback{false};
std::mutex g_timeouts_mutex;
session::Timeouts g_timeouts;  // guarded by g_timeouts_mutex

std::uint64_t unix_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void refresh_tray(const ipc::AppHandle& app) {
    if (app.shell()) tray::update_tray_menu(app);
}

}  // namespace

void detail::emit(const ipc::AppHandle& app, std::string_view name,
                  const nlohmann::ordered_json& value) {
    app.emit(name, value);
}

std::string detail::debug_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

void detail::set_last_raw_fallback(bool raw_fallback) {
    g_last_raw_fallback = raw_fallback;
}

std::uint64_t detail::advance_generation() {
    return ++g_generation;
}

std::uint64_t detail::generation() {
    return g_generation.load();
}

namespace session {

void set_timeouts(Timeouts value) {
    std::lock_guard lock(g_timeouts_mutex);
    g_timeouts = value;
}
Timeouts timeouts() {
    std::lock_guard lock(g_timeouts_mutex);
    return g_timeouts;
}

// --- phase machine ---------------------------------------------------------------------

std::optional<Phase> apply_input(const ipc::AppHandle& app, PhaseInput input) {
    {
        std::lock_guard lock(g_phase_mutex);
        auto next = next_phase(g_phase, input);
        if (!next) return std::nullopt;
        g_phase = *next;
    }
    emit(app, "dictation-state", to_json(state_payload()));
    refresh_tray(app);
    std::lock_guard lock(g_phase_mutex);
    return g_phase;
}

void emit_state(const ipc::AppHandle& app) {
    emit(app, "dictation-state", to_json(state_payload()));
    refresh_tray(app);
}

Phase current_phase() {
    std::lock_guard lock(g_phase_mutex);
    return g_phase;
}

std::optional<ErrorKind> last_error() {
    std::lock_guard lock(g_error_mutex);
    return g_last_error;
}

StatePayload state_payload() {
    StatePayload payload;
    payload.state = current_phase();
    if (payload.state == Phase::Error) payload.error_kind = last_error();
    if (payload.state == Phase::Done) payload.raw_fallback = g_last_raw_fallback.load();
    payload.enabled = RUNTIME_ENABLED.load();
    return payload;
}

void set_phase_idle() {
    std::lock_guard lock(g_phase_mutex);
    g_phase = Phase::Idle;
}

void fail(const ipc::AppHandle& app, ErrorKind kind, std::optional<std::string> detail) {
    logging::warn(kModule, "[dictation] error kind={} detail={}", error_kind_name(kind),
                  debug_text(detail));
    stop_mic();
    {
        std::lock_guard lock(g_error_mutex);
        g_last_error = kind;
    }
    apply_input(app, PhaseInput::Fail);
    emit(app, "dictation-error", to_json(ErrorPayload{kind, std::move(detail)}));
}

void push_recent(const std::string& text, std::optional<std::string> app_name) {
    std::lock_guard lock(g_recents_mutex);
    g_recents.insert(g_recents.begin(), RecentDictation{text, std::move(app_name), unix_now()});
    if (g_recents.size() > 2) g_recents.resize(2);
}

std::vector<RecentDictation> recent_dictations() {
    std::lock_guard lock(g_recents_mutex);
    return g_recents;
}

void reset_for_tests() {
    detail::clear_auth();
    {
        std::lock_guard lock(g_recents_mutex);
        g_recents.clear();
    }
    {
        std::lock_guard lock(g_error_mutex);
        g_last_error.reset();
    }
    set_phase_idle();
    g_last_raw_fallback = false;
    ++g_generation;
    set_timeouts({});
}

}  // namespace session
}  // namespace dictation
