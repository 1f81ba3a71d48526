/*
 * Keeps at most one WebSocket to the dictation server open and warm, tied to the credentials it
 * was opened with, and runs one pump coroutine per socket on the network thread. Commands from any
 * thread and messages from a reader coroutine both go into that socket's Inbox, and the pump
 * handles them in arrival order. The pump tracks at most one utterance: it holds audio until the
 * server says "started", sends the finalize frame, reports results or failures, and enforces idle
 * and utterance deadlines. ensure_socket holds ws_lock() across the whole connect, so callers get
 * the same socket or wait for it. set_auth swaps the global credentials and closes a socket that
 * no longer matches them.
 */
#include "dictation/session.h"

#include <deque>
#include <mutex>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "dictation/detail/session.h"
#include "dictation/ws.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "net/inbox_core.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/sync.h"
#include "utils/text.h"

// The session's socket task: its inbox, the pump that owns the stream, the one live socket
// and the credentials it was opened with.
namespace dictation {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kModule = detail::kSessionModule;
using detail::debug_text;
using detail::emit;

// Credentials written by set_auth and read by current_auth; ensure_socket and close_stale_socket
// compare them with the slot's auth to decide whether the socket is stale.
std::mutex g_auth_mutex;
std::optional<AuthConfig> g_auth;  // guarded by g_auth_mutex

// The socket slot: held across a connect.
runtime::AsyncMutex& ws_lock() {
    // Allocated once and never freed, so the lock stays usable even while static objects are being
    // destroyed.
    static auto* lock = new runtime::AsyncMutex("dictation WS_TX");
    return *lock;
}
// The live socket task and the credentials it was opened with.
struct Slot {
    // A counted sender: while the slot holds this copy, the pump's inbox never reports
    // SendersGone.
    WsSender tx;
    AuthConfig auth;
};
// Emptied by close_slot_locked, cancel_socket and clear_stale_slot; filled only by ensure_socket
// after a successful connect.
std::optional<Slot>& ws_slot() {  // guarded by ws_lock()
    static auto* slot = new std::optional<Slot>();
    return *slot;
}

}  // namespace

// Returns a copy, so callers compare it without holding g_auth_mutex.
std::optional<AuthConfig> detail::current_auth() {
    std::lock_guard lock(g_auth_mutex);
    return g_auth;
}

void detail::clear_auth() {
    std::lock_guard lock(g_auth_mutex);
    g_auth.reset();
}

namespace detail {

// Everything that reaches one socket task, in arrival order: commands from any thread and the
// socket's messages from its reader. The task sleeps while there is nothing to do; every
// arrival wakes it. Thread-safety: producers on any thread; take() and sleep() on the network
// thread only.
class Inbox : public net::InboxCore {
public:
    Inbox() : InboxCore(ws::network_context()) {}

    using Item = std::variant<WsCmd, ws::Incoming>;

    // Once the receiver is closed the item is dropped and false is returned; read_loop stops on
    // that, and WsSender::send passes it to its caller.
    bool push(Item item) {
        std::lock_guard lock(mutex());
        if (!receiver_alive_locked()) return false;
        m_items.push_back(std::move(item));
        wake_locked();
        return true;
    }
    // After this, push fails and is_open() is false; queued items are discarded without being
    // handled.
    void close() {
        std::lock_guard lock(mutex());
        close_receiver_locked();
        m_items.clear();
    }

    struct Next {
        enum Kind { Nothing, Got, SendersGone } kind = Nothing;
        Item item;
    };
    // Nothing leaves the task armed for sleep().
    Next take() {
        std::lock_guard lock(mutex());
        Next next;
        if (!m_items.empty()) {
            next.kind = Next::Got;
            next.item = std::move(m_items.front());
            m_items.pop_front();
        } else if (senders_gone_locked()) {
            next.kind = Next::SendersGone;
        } else {
            arm_locked();
        }
        return next;
    }

private:
    std::deque<Item> m_items;  // guarded by mutex()
};

}  // namespace detail

// A null inbox gives a sender that is never open and whose send always fails.
WsSender::WsSender(std::shared_ptr<detail::Inbox> inbox) : m_inbox(std::move(inbox)) {
    if (m_inbox) m_inbox->add_sender();
}
// Delegates to the inbox constructor, so each copy adds one to the sender count.
WsSender::WsSender(const WsSender& other) : WsSender(other.m_inbox) {}
// A moved-from shared_ptr is null, so the source's destructor drops nothing and the count stays
// unchanged.
WsSender::WsSender(WsSender&& other) noexcept = default;
WsSender& WsSender::operator=(const WsSender& other) {
    if (this == &other) return *this;
    if (m_inbox) m_inbox->drop_sender();
    m_inbox = other.m_inbox;
    if (m_inbox) m_inbox->add_sender();
    return *this;
}
WsSender::~WsSender() {
    if (m_inbox) m_inbox->drop_sender();
}
// False when there is no inbox or its receiver has closed; the command is then lost.
bool WsSender::send(WsCmd cmd) const {
    return m_inbox && m_inbox->push(std::move(cmd));
}
// Reflects only whether the pump's inbox is still accepting items, not the health of the network
// connection.
bool WsSender::is_open() const {
    return m_inbox && m_inbox->receiver_alive();
}

namespace session {

// --- socket task -----------------------------------------------------------------------

namespace {

// Runs detached beside the pump. It forwards every message and stops after the first non-text one
// (end, error or close) or once the inbox refuses a push.
asio::awaitable<void> read_loop(std::shared_ptr<ws::Socket> socket,
                                std::shared_ptr<detail::Inbox> inbox) {
    while (true) {
        auto reading = socket->read();
        auto incoming = co_await std::move(reading);
        const bool last = incoming.kind != ws::Incoming::Kind::Text;
        if (!inbox->push(std::move(incoming)) || last) co_return;
    }
}

// The socket task's state and its handling of each arrival. Network thread only.
class Pump {
public:
    Pump(ipc::AppHandle app, std::shared_ptr<ws::Socket> socket,
         std::shared_ptr<detail::Inbox> inbox)
        : m_app(std::move(app)), m_socket(std::move(socket)), m_inbox(std::move(inbox)) {}

    // Each pass checks the deadline before taking an item, so an overdue timeout wins over queued
    // work. The loop ends on SendersGone or when a handler returns true, then drops any utterance
    // unreported, closes the inbox and aborts the socket.
    asio::awaitable<void> run() {
        m_idle_since = Clock::now();
        while (true) {
            const auto limits = timeouts();
            const auto deadline = this->deadline(limits);
            if (Clock::now() >= deadline) {
                auto handle = on_deadline(limits);
                if (co_await std::move(handle)) break;
                continue;
            }
            auto next = m_inbox->take();
            if (next.kind == detail::Inbox::Next::SendersGone) break;
            if (next.kind == detail::Inbox::Next::Nothing) {
                // Returns on the next push or at the deadline, whichever comes first.
                auto sleeping = m_inbox->sleep(deadline);
                co_await std::move(sleeping);
                continue;
            }
            bool end = false;
            if (auto* cmd = std::get_if<WsCmd>(&next.item)) {
                auto handle = on_command(std::move(*cmd));
                end = co_await std::move(handle);
            } else {
                auto handle = on_message(std::get<ws::Incoming>(std::move(next.item)));
                end = co_await std::move(handle);
            }
            if (end) break;
        }
        logging::info(kModule, "[dictation] socket pump exited");
        m_utterance.reset();
        m_inbox->close();
        m_socket->abort();
    }

private:
    // Three phases: with no utterance, m_idle_since + idle; while listening, started_at +
    // utterance; after finalize, finalized_at + after_finalize.
    Clock::time_point deadline(const Timeouts& limits) const {
        if (!m_utterance) return m_idle_since + limits.idle;
        if (!m_utterance->finalized_at) return m_utterance->started_at + limits.utterance;
        return *m_utterance->finalized_at + limits.after_finalize;
    }

    // False (after reporting the failure) when the frame could not be sent.
    asio::awaitable<bool> send_text(std::string text) {
        auto send = m_socket->send_text(text);
        auto sent = co_await std::move(send);
        // Reports the socket's error to the app as Offline before returning false.
        if (!sent) fail(m_app, ErrorKind::Offline, "ws send: " + sent.error());
        co_return bool(sent);
    }
    asio::awaitable<bool> send_audio(const std::vector<std::uint8_t>& frame) {
        auto send = m_socket->send_binary(frame);
        auto sent = co_await std::move(send);
        if (!sent) fail(m_app, ErrorKind::Offline, "ws send: " + sent.error());
        co_return bool(sent);
    }
    // Held audio: a failure discards the rest and is not reported.
    asio::awaitable<void> send_held() {
        // Precondition: m_utterance is set. clear() makes the buffer empty whatever the moved-from
        // state is, so audio arriving later starts a fresh buffer.
        auto held = std::move(m_utterance->pending_audio);
        m_utterance->pending_audio.clear();
        for (const auto& frame : held) {
            auto send = m_socket->send_binary(frame);
            auto sent = co_await std::move(send);
            if (!sent) break;
        }
    }
    // Finalize frame and its time; false when it could not be sent.
    asio::awaitable<bool> send_finalize() {
        auto send = send_text(std::string(proto::kFinalizeFrame));
        if (!co_await std::move(send)) co_return false;
        // Set only after a successful send; this switches deadline() to the after_finalize limit.
        m_utterance->finalized_at = Clock::now();
        co_return true;
    }
    // The task is ending: from here on the slot's sender counts as closed, so no start takes
    // this socket while its close handshake runs.
    asio::awaitable<void> close_quietly() {
        m_inbox->close();
        auto closing = m_socket->close();
        co_await std::move(closing);
    }

    // Each returns true when the task ends.
    asio::awaitable<bool> on_command(WsCmd cmd) {
        switch (cmd.kind) {
            case WsCmd::Kind::Start: {
                // A start frame that fails to send ends the task.
                auto send = send_text(proto::encode_start_frame(cmd.frame));
                if (!co_await std::move(send)) co_return true;
                // Replaces any utterance already in progress without reporting it.
                m_utterance = Utterance{};
                m_utterance->target = std::move(cmd.target);
                m_utterance->started_at = Clock::now();
                co_return false;
            }
            case WsCmd::Kind::Audio: {
                // Audio with no utterance is ignored.
                if (!m_utterance) co_return false;
                if (!m_utterance->server_started) {
                    // Buffered until the server's "started" frame, where send_held flushes it.
                    m_utterance->pending_audio.push_back(std::move(cmd.audio));
                    co_return false;
                }
                auto send = send_audio(cmd.audio);
                const bool sent = co_await std::move(send);
                // A failed audio send ends the task.
                co_return !sent;
            }
            case WsCmd::Kind::Finalize: {
                if (!m_utterance) co_return false;
                if (!m_utterance->server_started) {
                    // Deferred until "started", where on_frame sends it.
                    m_utterance->finalize_requested = true;
                    co_return false;
                }
                // Held audio goes first so the server sees every frame before the finalize.
                auto held = send_held();
                co_await std::move(held);
                auto finalize = send_finalize();
                const bool sent = co_await std::move(finalize);
                co_return !sent;
            }
            case WsCmd::Kind::Cancel: {
                auto utterance = std::exchange(m_utterance, std::nullopt);
                m_idle_since = Clock::now();
                if (!utterance) co_return false;
                // The cancel frame's send result is ignored; the socket is closed either way.
                auto send = m_socket->send_text(proto::kCancelFrame);
                (void)co_await std::move(send);
                // A late "cancelled" or "corrected" of this utterance must not reach the next
                // one: the next start connects anew.
                auto closing = close_quietly();
                co_await std::move(closing);
                co_return true;
            }
            case WsCmd::Kind::Close: {
                auto utterance = std::exchange(m_utterance, std::nullopt);
                auto closing = close_quietly();
                co_await std::move(closing);
                // A finalized utterance still gets its raw text (or its failure); one still
                // listening is dropped, and the next stop finds no socket.
                if (cmd.hand_over && utterance && utterance->finalized_at)
                    handle_socket_death(m_app, std::move(utterance), "socket closed", std::nullopt);
                co_return true;
            }
        }
        co_return false;
    }

    asio::awaitable<bool> on_message(ws::Incoming incoming) {
        using Kind = ws::Incoming::Kind;
        switch (incoming.kind) {
            case Kind::End:
                // The utterance, possibly empty, goes to handle_socket_death, and the task ends.
                handle_socket_death(m_app, std::exchange(m_utterance, std::nullopt),
                                    "upstream closed", std::nullopt);
                co_return true;
            case Kind::Error:
                handle_socket_death(m_app, std::exchange(m_utterance, std::nullopt),
                                    "ws recv: " + incoming.text, std::nullopt);
                co_return true;
            case Kind::Close: {
                const std::uint16_t code = ws::close_code(incoming);
                logging::info(kModule, "[dictation] WS closed code={} reason={}", code,
                              incoming.text);
                // Unlike End and Error, this passes the server's close code along with the reason
                // text.
                handle_socket_death(m_app, std::exchange(m_utterance, std::nullopt), incoming.text,
                                    code);
                co_return true;
            }
            case Kind::Text:
                break;
        }
        auto frame = proto::decode_server_frame(incoming.text);
        // An undecodable frame is logged and skipped; the socket stays up.
        if (!frame) {
            logging::warn(kModule, "[dictation] bad server frame: {} — {}", frame.error(),
                          incoming.text);
            co_return false;
        }
        auto handle = on_frame(std::move(*frame));
        const bool end = co_await std::move(handle);
        co_return end;
    }

    asio::awaitable<bool> on_frame(proto::ServerFrame frame) {
        const std::string& type = frame.type;
        if (type == "started") {
            if (!m_utterance) co_return false;
            m_utterance->server_started = true;
            // If a held frame fails to send, the rest is dropped silently and the deferred
            // finalize is still tried.
            auto held = send_held();
            co_await std::move(held);
            if (m_utterance->finalize_requested) {
                m_utterance->finalize_requested = false;
                auto finalize = send_finalize();
                const bool sent = co_await std::move(finalize);
                co_return !sent;
            }
        } else if (type == "partial") {
            if (!m_utterance) co_return false;
            emit(m_app, "dictation-partial",
                 to_json(PartialPayload{frame.text.value_or(""), false}));
        } else if (type == "final") {
            if (!m_utterance) co_return false;
            std::string text = frame.text.value_or("");
            // Blank finals are still shown to the user but are not kept for raw_text().
            if (!utils::is_blank(text)) m_utterance->segments.push_back(text);
            emit(m_app, "dictation-partial", to_json(PartialPayload{text, true}));
        } else if (type == "corrected") {
            // Text choice: non-blank corrected text, else the server's raw text, else the local
            // segments. Example: text "  " with raw "hello" gives "hello".
            auto utterance = std::exchange(m_utterance, std::nullopt);
            m_idle_since = Clock::now();
            if (utterance) {
                std::string text;
                if (frame.text && !utils::is_blank(*frame.text)) {
                    text = *frame.text;
                } else if (frame.raw) {
                    text = *frame.raw;
                } else {
                    text = utterance->raw_text();
                }
                finish_utterance(m_app, std::move(utterance->target), std::move(text), false,
                                 frame.latency_ms);
            }
        } else if (type == "cancelled") {
            // The utterance is dropped without reporting, and the idle clock restarts.
            m_utterance.reset();
            m_idle_since = Clock::now();
        } else if (type == "error") {
            // Only codes that map to an ErrorKind end the utterance and report; other codes are
            // logged and the utterance goes on.
            auto kind = map_server_error_code(frame.code.value_or(""));
            if (kind) {
                m_utterance.reset();
                m_idle_since = Clock::now();
                fail(m_app, *kind, frame.detail);
            } else {
                logging::warn(kModule, "[dictation] server error code={} detail={}",
                              frame.code.value_or(""), debug_text(frame.detail));
            }
        } else {
            logging::warn(kModule, "[dictation] unknown server frame type: {}", type);
        }
        co_return false;
    }

    // With no utterance, the idle limit has passed and the warm socket closes. When listening
    // times out, that is reported as Offline. A finalized utterance that times out is finished
    // from its local segments if any exist, and is reported as a failure otherwise.
    asio::awaitable<bool> on_deadline(const Timeouts& limits) {
        if (!m_utterance) {
            logging::info(kModule, "[dictation] closing warm socket after {}s idle",
                          limits.idle.count() / 1000);
            auto closing = close_quietly();
            co_await std::move(closing);
            co_return true;
        }
        auto utterance = std::exchange(m_utterance, std::nullopt);
        m_idle_since = Clock::now();
        if (!utterance->finalized_at) {
            fail(m_app, ErrorKind::Offline, "utterance timed out");
        } else if (auto raw = utterance->raw_text(); !raw.empty()) {
            finish_utterance(m_app, std::move(utterance->target), std::move(raw), true,
                             std::nullopt);
        } else {
            fail(m_app, ErrorKind::Offline, "no transcript received");
        }
        // A late answer to the abandoned utterance must not be taken for the next one.
        auto closing = close_quietly();
        co_await std::move(closing);
        co_return true;
    }

    ipc::AppHandle m_app;
    std::shared_ptr<ws::Socket> m_socket;
    std::shared_ptr<detail::Inbox> m_inbox;
    // At most one utterance in flight per socket.
    std::optional<Utterance> m_utterance;
    // Reset whenever an utterance ends; deadline() reads it only when there is no utterance.
    Clock::time_point m_idle_since;
};

// Empties the slot only if its sender is closed, so a newer socket opened meanwhile stays in the
// slot.
runtime::Task<void> clear_stale_slot() {
    auto guard = co_await ws_lock().lock();
    if (ws_slot() && !ws_slot()->tx.is_open()) ws_slot().reset();
}

asio::awaitable<void> run_pump(ipc::AppHandle app, std::shared_ptr<ws::Socket> socket,
                               std::shared_ptr<detail::Inbox> inbox) {
    // The reader and the pump share the socket and the inbox; the reader's pushes fail once the
    // pump closes the inbox.
    asio::co_spawn(ws::network_context(), read_loop(socket, inbox), asio::detached);
    Pump pump(std::move(app), socket, inbox);
    auto running = pump.run();
    co_await std::move(running);
    // Spawned because clearing the slot needs ws_lock(), which may be held across a connect.
    runtime::spawn(clear_stale_slot());
}

using ConnectResult = Result<std::shared_ptr<ws::Socket>>;

asio::awaitable<void> connect_and_report(
    std::string url, std::chrono::milliseconds limit,
    std::shared_ptr<runtime::OneShotSender<ConnectResult>> out) {
    auto connecting = ws::connect(std::move(url), limit);
    auto result = co_await std::move(connecting);
    // Delivers the connect result, success or error, through the one-shot channel to the waiting
    // ensure_socket.
    out->send(std::move(result));
}

}  // namespace

namespace {

// Sends the close to the slot's task and empties the slot. Under ws_lock().
void close_slot_locked(bool hand_over) {
    // The slot is emptied before the send; the local copy's sender is dropped when this function
    // returns.
    auto slot = std::exchange(ws_slot(), std::nullopt);
    if (!slot) return;
    WsCmd close;
    close.kind = WsCmd::Kind::Close;
    close.hand_over = hand_over;
    (void)slot->tx.send(std::move(close));
}

// A socket opened with credentials that are no longer current goes; a newer one stays.
runtime::Task<void> close_stale_socket() {
    // Takes ws_lock(), so it waits for any connect holding the lock and judges the socket that
    // connect left in the slot.
    auto guard = co_await ws_lock().lock();
    if (!ws_slot()) co_return;
    // Cleared credentials (nullopt) never equal the slot's auth, so clearing them also closes the
    // socket.
    if (detail::current_auth() != ws_slot()->auth) close_slot_locked(true);
}

}  // namespace

runtime::Task<Result<WsSender>> ensure_socket(ipc::AppHandle app, AuthConfig auth) {
    auto guard = co_await ws_lock().lock();
    // Reuses only an open socket with the same credentials; a closed entry is simply overwritten
    // below without sending it a close.
    if (ws_slot() && ws_slot()->tx.is_open()) {
        if (ws_slot()->auth == auth) co_return ws_slot()->tx;
        close_slot_locked(true);  // opened with other credentials
    }
    auto [sender, receiver] = runtime::oneshot<ConnectResult>();
    auto out = std::make_shared<runtime::OneShotSender<ConnectResult>>(std::move(sender));
    asio::co_spawn(ws::network_context(),
                   connect_and_report(proto::build_ws_url(auth), timeouts().connect, out),
                   asio::detached);
    // After this, only the connect coroutine owns the sender; if it ends without sending, the
    // receiver yields empty and the "task ended" error below is returned.
    out.reset();
    // ws_lock() stays held across the connect, so a concurrent caller waits and then reuses this
    // socket.
    auto connected = co_await std::move(receiver);
    if (!connected) co_return error(std::string("dictation WS connect failed: task ended"));
    if (!*connected) co_return error(std::move(connected->error()));
    auto socket = std::move(**connected);
    logging::info(kModule, "[dictation] WS connected status={}", socket->upgrade_status());
    auto inbox = std::make_shared<detail::Inbox>();
    WsSender tx(inbox);
    // The slot keeps its own counted copy, so the pump keeps running after the caller drops the
    // returned sender.
    ws_slot() = Slot{tx, std::move(auth)};
    asio::co_spawn(ws::network_context(), run_pump(app, socket, inbox), asio::detached);
    co_return tx;
}

// Never connects; yields the current sender only if its task is still accepting commands.
runtime::Task<std::optional<WsSender>> current_tx() {
    auto guard = co_await ws_lock().lock();
    if (ws_slot() && ws_slot()->tx.is_open()) co_return ws_slot()->tx;
    co_return std::nullopt;
}

runtime::Task<void> close_socket(bool hand_over) {
    auto guard = co_await ws_lock().lock();
    close_slot_locked(hand_over);
}

void set_auth(const ipc::AppHandle&, std::optional<AuthConfig> auth) {
    {
        std::lock_guard lock(g_auth_mutex);
        // Equal credentials return early without scheduling close_stale_socket.
        if (g_auth == auth) return;  // the same credentials keep the warm socket
        g_auth = std::move(auth);
    }
    // Runs after any connect in progress: it closes only what the old credentials opened,
    // never a socket a session has just opened with the new ones.
    runtime::spawn(close_stale_socket());
}

bool has_auth() {
    std::lock_guard lock(g_auth_mutex);
    return g_auth.has_value();
}

}  // namespace session

// Empties the slot and asks its task to cancel; the pump sends the cancel frame and closes the
// socket. Does nothing when there is no slot.
runtime::Task<void> detail::cancel_socket() {
    auto guard = co_await ws_lock().lock();
    auto slot = std::exchange(ws_slot(), std::nullopt);
    if (!slot) co_return;
    WsCmd cancel;
    cancel.kind = WsCmd::Kind::Cancel;
    (void)slot->tx.send(std::move(cancel));
}

}  // namespace dictation
