#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/proto.h"
#include "dictation/state.h"
#include "dictation/target.h"
#include "ipc/forward.h"
#include "runtime/task.h"

// One dictation session from the shortcut press to the pasted text: the phase machine's
// process-wide state, the socket task that owns the stream, and the start, stop, cancel and
// toggle operations, run one after another in the order they were asked for.
// Thread-safety: any thread or task; the locks are short and never nested.
namespace dictation {

// What the rest of dictation asks of the socket task.
struct WsCmd {
    enum class Kind { Start, Audio, Finalize, Cancel, Close } kind = Kind::Close;
    PasteTarget target;               // Start
    proto::StartFrame frame;          // Start
    std::vector<std::uint8_t> audio;  // Audio
    bool hand_over = false;           // Close: a finalized utterance still gets its text
};

namespace detail {
class Inbox;
}

// A sender of commands to one socket task; sending never blocks. The task ends when every
// sender is gone.
class WsSender {
public:
    explicit WsSender(std::shared_ptr<detail::Inbox> inbox);
    WsSender(const WsSender& other);
    WsSender(WsSender&& other) noexcept;
    WsSender& operator=(const WsSender& other);
    ~WsSender();
    // False once the task has ended (the command is dropped).
    bool send(WsCmd cmd) const;
    bool is_open() const;

private:
    std::shared_ptr<detail::Inbox> m_inbox;
};

// The utterance in progress inside the socket task.
struct Utterance {
    std::vector<std::string> segments;
    std::vector<std::vector<std::uint8_t>> pending_audio;
    PasteTarget target;
    std::chrono::steady_clock::time_point started_at;
    std::optional<std::chrono::steady_clock::time_point> finalized_at;
    bool server_started = false;
    bool finalize_requested = false;
    std::string raw_text() const { return proto::join_segments(segments); }
};

struct RecentDictation {
    std::string text;
    std::optional<std::string> app_name;
    std::uint64_t unix_secs = 0;
};

extern std::atomic<bool> RUNTIME_ENABLED;

namespace session {

// Deadlines of the socket task; tests shorten them.
struct Timeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds idle{540000};
    std::chrono::milliseconds utterance{130000};
    std::chrono::milliseconds after_finalize{15000};
    std::chrono::milliseconds reset{1600};
    std::chrono::milliseconds reset_after_fallback{3200};
};
void set_timeouts(Timeouts timeouts);
Timeouts timeouts();

// The phase machine.
std::optional<Phase> apply_input(const ipc::AppHandle& app, PhaseInput input);
void emit_state(const ipc::AppHandle& app);
Phase current_phase();
StatePayload state_payload();
std::optional<ErrorKind> last_error();
void fail(const ipc::AppHandle& app, ErrorKind kind, std::optional<std::string> detail);
void push_recent(const std::string& text, std::optional<std::string> app_name);
std::vector<RecentDictation> recent_dictations();
// Dictation switched off: the phase goes to idle outside the table.
void set_phase_idle();

// Session control. The four run one after another, in the order asked for.
runtime::Task<void> start(ipc::AppHandle app);
runtime::Task<void> stop(ipc::AppHandle app);
runtime::Task<void> cancel(ipc::AppHandle app);
runtime::Task<void> toggle(ipc::AppHandle app);
// The same queued without waiting (shortcut handlers on the main thread).
enum class Op { Start, Stop, Cancel, Toggle };
void post(const ipc::AppHandle& app, Op op);

// Pastes `text` into `target` and completes the session; returns at once.
void finish_utterance(const ipc::AppHandle& app, PasteTarget target, std::string text,
                      bool raw_fallback, std::optional<LatencyMs> latency);
// The socket task is gone.
void handle_socket_death(const ipc::AppHandle& app, std::optional<Utterance> utterance,
                         std::optional<std::string> detail, std::optional<std::uint16_t> code);

// Credentials; a change closes the live socket (unchanged ones keep it).
void set_auth(const ipc::AppHandle& app, std::optional<AuthConfig> auth);
bool has_auth();
// `hand_over`: a finalized utterance still gets its raw text (or its failure); otherwise the
// utterance goes with the socket.
runtime::Task<void> close_socket(bool hand_over = false);
runtime::Task<std::optional<WsSender>> current_tx();
// A sender for a live socket task, connecting when there is none. Errors: the connect texts.
runtime::Task<Result<WsSender>> ensure_socket(ipc::AppHandle app, AuthConfig auth);

// Dictation switched off: microphone, phase, socket and Escape.
runtime::Task<void> shutdown(ipc::AppHandle app);

// Tests: back to the state of a fresh process (credentials, recents, phase, counters).
void reset_for_tests();

}  // namespace session
}  // namespace dictation
