/*
 * Watches the sound server's default input source, reports when it becomes used or released, and
 * names and classifies the applications recording. A MeetingMicDetector starts a background task
 * that spawns a detached thread running DetectorShared::run_thread. That thread subscribes to
 * server changes, seeds the watched device and debounce state, and then loops, waking on a change
 * or every 250 ms. A change re-reads the snapshot in on_change, which feeds debounce, while check
 * reports a held-back transition once the second has passed. In-use reports list apps on a further
 * detached thread before calling the callback, which stop() clears under its mutex.
 */
#include "audio/meeting_detector.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "meeting_detector";
// Minimum gap between two reported transitions; a change sooner than this is left for check to
// report later.
constexpr std::uint64_t kDebounceMs = 1000;
// Longest wait before check runs anyway, which bounds how late a held-back change is reported and
// how long stop takes to end the thread.
constexpr auto kCheckInterval = std::chrono::milliseconds(250);

using platform::pulse::ServerSnapshot;

// Process-wide replacement clock for tests; the mutex lets a test swap it while detector threads
// are reading it.
std::mutex g_clock_mutex;
std::function<std::uint64_t()> g_fake_clock;  // guarded by g_clock_mutex

// Lowers byte by byte; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// One classification kind with its lowercase name patterns and bundle-id fragments; fragments
// match anywhere inside the lowered bundle id.
struct KindPatterns {
    std::string_view kind;
    std::vector<std::string_view> names;
    std::vector<std::string_view> bundles;
};

// Order matters: classify_app returns the first entry that matches, so the browser entry, being
// last, is tried after every specific kind.
const std::vector<KindPatterns>& kind_table() {
    static const std::vector<KindPatterns> table = {
        {"zoom", {"zoom.us", "zoom"}, {"us.zoom"}},
        {"teams", {"microsoft teams", "teams"}, {"com.microsoft.teams"}},
        {"whatsapp", {"whatsapp"}, {"net.whatsapp"}},
        {"lark", {"lark", "feishu"}, {"com.larksuite", "com.bytedance.lark"}},
        {"facetime", {"facetime"}, {"com.apple.facetime"}},
        {"webex", {"webex", "cisco webex"}, {"com.webex", "com.cisco.webex"}},
        {"discord", {"discord"}, {"com.hnc.discord"}},
        {"slack_huddle", {"slack"}, {"com.tinyspeck.slackmacgap"}},
        {"browser_meeting",
         {"google chrome", "chrome", "safari", "arc", "microsoft edge", "brave browser", "brave",
          "firefox"},
         {"com.google.chrome", "com.apple.safari", "company.thebrowser.browser",
          "com.microsoft.edgemac", "com.brave.browser", "org.mozilla.firefox"}},
    };
    return table;
}

// Short patterns ("zoom", "arc") must be the whole name; longer ones may be part of it.
bool name_matches(const std::string& name, std::string_view pattern) {
    // A pattern of four characters or fewer must equal the whole name: "abc" matches "abc" but not
    // "xabcx", while "abcde" is found inside "my abcde app".
    if (pattern.size() <= 4) return name == pattern;
    return name.find(pattern) != std::string::npos;
}

// Lower is preferred: 0 for a specific kind, 1 for a browser, 2 for unknown, so pick_kind keeps
// the most specific kind seen.
int kind_rank(std::string_view kind) {
    if (kind == "unknown") return 2;
    if (kind == "browser_meeting") return 1;
    return 0;
}

// Builds the log text, e.g. apps A and B give ["A", "B"].
std::string names_of(const std::vector<MeetingApp>& apps) {
    std::string out = "[";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i) out += ", ";
        out += '"' + apps[i].name + '"';
    }
    return out + "]";
}

// The detector thread's debounce state.
struct MicDetectorState {
    // steady_ms time of the last reported transition, or of the initial read in run_thread; both
    // debounce and check measure the one-second gap from it.
    std::uint64_t last_change_ms = 0;
    std::uint64_t debounce_ms = kDebounceMs;
    // The most recent use read from the server; it differs from last_emitted while the debounce
    // holds a change back.
    bool observed = false;
    // The state last reported; a report happens only when observed differs from it.
    bool last_emitted = false;
};

}  // namespace

nlohmann::ordered_json to_json(const MeetingApp& app) {
    nlohmann::ordered_json json;
    json["name"] = app.name;
    // An absent bundle id becomes JSON null rather than being left out, so every object has both
    // keys, in insertion order.
    json["bundle_id"] = app.bundle_id ? nlohmann::ordered_json(*app.bundle_id) : nullptr;
    return json;
}

std::uint64_t steady_ms() {
    {
        std::lock_guard lock(g_clock_mutex);
        // The fake clock runs with the mutex held, so a test clock must not itself call steady_ms
        // or set_steady_clock_for_testing.
        if (g_fake_clock) return g_fake_clock();
    }
    // Fixed at the first real reading, so values start near zero and never go backwards.
    static const auto start = std::chrono::steady_clock::now();
    const auto since = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void set_steady_clock_for_testing(std::function<std::uint64_t()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_fake_clock = std::move(clock);
}

bool default_source_in_use(const ServerSnapshot& snapshot) {
    // False when the default source name is not in the snapshot; corked (paused) outputs do not
    // count as use.
    const auto* source = snapshot.find_source(snapshot.default_source);
    if (!source) return false;
    return std::any_of(
        snapshot.source_outputs.begin(), snapshot.source_outputs.end(),
        [&](const auto& output) { return output.device_index == source->index && !output.corked; });
}

std::vector<MeetingApp> list_mic_using_apps(const ServerSnapshot& snapshot,
                                            std::string_view own_pid) {
    std::vector<MeetingApp> apps;
    // Every non-monitor source counts here, not only the default source that default_source_in_use
    // watches.
    for (const auto& output : snapshot.source_outputs) {
        if (!output.client) continue;
        const auto source =
            std::find_if(snapshot.sources.begin(), snapshot.sources.end(),
                         [&](const auto& s) { return s.index == output.device_index; });
        // Outputs whose source is missing from the snapshot or is a sink monitor are skipped, so
        // capturing playback is not counted as a microphone app.
        if (source == snapshot.sources.end() || source->monitor_of_sink) continue;
        // An empty own_pid skips nothing.
        if (!own_pid.empty() && output.process_id == own_pid) continue;
        MeetingApp app;
        // Name fallback: application name, then binary, then text such as "Process 1234" built
        // from the process id.
        if (!output.application_name.empty())
            app.name = output.application_name;
        else if (!output.process_binary.empty())
            app.name = output.process_binary;
        else
            app.name = fmt::format("Process {}", output.process_id);
        if (!output.application_id.empty()) app.bundle_id = output.application_id;
        if (!output.process_binary.empty()) app.process_binary = output.process_binary;
        apps.push_back(std::move(app));
    }
    return apps;
}

std::vector<MeetingApp> list_mic_using_apps() {
    auto server = MicServer::shared();
    auto snapshot = server.snapshot();
    // A failed snapshot gives the same empty list as no app recording.
    if (!snapshot) return {};
    return list_mic_using_apps(*snapshot, server.own_pid);
}

std::string classify_app(std::string_view name, const std::optional<std::string>& bundle_id,
                         const std::optional<std::string>& process_binary) {
    const std::string lowered = lower(name);
    // Empty bundle or binary strings count as absent.
    const std::optional<std::string> bundle =
        bundle_id && !bundle_id->empty() ? std::optional(lower(*bundle_id)) : std::nullopt;
    const std::optional<std::string> binary = process_binary && !process_binary->empty()
                                                  ? std::optional(lower(*process_binary))
                                                  : std::nullopt;
    // For each entry in turn, bundle fragments are tried first, then each name pattern against the
    // name and the binary. An earlier entry matched by name therefore wins over a later entry
    // matched by bundle.
    for (const auto& entry : kind_table()) {
        if (bundle)
            for (auto pattern : entry.bundles)
                if (bundle->find(pattern) != std::string::npos) return std::string(entry.kind);
        for (auto pattern : entry.names) {
            if (name_matches(lowered, pattern)) return std::string(entry.kind);
            if (binary && name_matches(*binary, pattern)) return std::string(entry.kind);
        }
    }
    return "unknown";
}

std::string pick_kind(const std::vector<MeetingApp>& apps) {
    std::string chosen = "unknown";
    for (const auto& app : apps) {
        auto kind = classify_app(app.name, app.bundle_id, app.process_binary);
        // Replaced only on a strictly lower rank, so the first app wins among equals; an empty
        // list stays "unknown".
        if (kind_rank(kind) < kind_rank(chosen)) chosen = std::move(kind);
    }
    return chosen;
}

MicServer MicServer::shared() {
    MicServer server;
    // Each function looks the shared context up on every call; own_pid is this process id as
    // decimal text, compared with each output's process id.
    server.snapshot = [] { return platform::pulse::SharedContext::instance().snapshot(); };
    server.add_listener = [](platform::pulse::SharedContext::Listener listener) {
        return platform::pulse::SharedContext::instance().add_listener(std::move(listener));
    };
    server.remove_listener = [](std::uint64_t id) {
        platform::pulse::SharedContext::instance().remove_listener(id);
    };
    server.own_pid = std::to_string(::getpid());
    return server;
}

namespace {

// What the detector thread, its reporting threads and the owner share. Locks in the order
// device, state, callback.
struct DetectorShared {
    MicServer server;
    // The same flag the owning MeetingMicDetector holds; stop() sets it, and the loop and every
    // callback read it.
    std::shared_ptr<std::atomic<bool>> stop_flag;

    std::mutex callback_mutex;
    MeetingMicDetector::Callback callback;  // guarded by callback_mutex; cleared by stop

    std::mutex wake_mutex;
    std::condition_variable wake;
    // The listener sets this and the loop consumes it with exchange, so changes that arrive
    // together are handled in one pass.
    bool changed = false;  // guarded by wake_mutex: the subscription saw a change

    std::mutex device_mutex;
    // Empty while there is no usable default source, and again after the thread exits.
    std::optional<std::string> device;  // guarded by device_mutex: the watched source

    std::mutex state_mutex;
    MicDetectorState state;  // guarded by state_mutex

    void call(const MicUsageEvent& event) {
        std::lock_guard lock(callback_mutex);
        // Holding callback_mutex while the callback runs keeps callbacks one at a time and makes
        // stop() wait for a running one before clearing it.
        if (callback && !stop_flag->load()) callback(event);
    }

    // Reports a change: listing the applications happens on a thread of its own.
    static void report(const std::shared_ptr<DetectorShared>& self, bool in_use) {
        if (in_use) {
            // Listing apps reads the server again, so it runs detached from the detector thread;
            // capturing self keeps the shared state alive after the owner drops it.
            std::thread([self] {
                auto snapshot = self->server.snapshot();
                auto apps = snapshot ? list_mic_using_apps(*snapshot, self->server.own_pid)
                                     : std::vector<MeetingApp>{};
                logging::info(kModule, "meeting_detector: mic in use {}", names_of(apps));
                // InUse events therefore always carry at least one app, for example none when only
                // this process records, though the debounce state already counts the change as
                // reported.
                if (apps.empty()) return;
                self->call(MicUsageEvent{MicUsageEvent::Kind::InUse, std::move(apps)});
            }).detach();
        } else {
            logging::info(kModule, "meeting_detector: mic released");
            self->call(MicUsageEvent{MicUsageEvent::Kind::Released, {}});
        }
    }

    // Requires: device_mutex held by the caller when it re-attaches.
    static void debounce(const std::shared_ptr<DetectorShared>& self, bool value) {
        bool emit = false;
        {
            std::lock_guard lock(self->state_mutex);
            auto& state = self->state;
            state.observed = value;
            const auto now = steady_ms();
            // Treats a clock below the stored time as zero elapsed instead of letting the unsigned
            // subtraction wrap.
            const auto passed = now > state.last_change_ms ? now - state.last_change_ms : 0;
            if (value != state.last_emitted && passed >= state.debounce_ms) {
                state.last_emitted = value;
                state.last_change_ms = now;
                emit = true;
            }
        }
        // Reported after state_mutex is released, so a slow callback does not block check.
        if (emit) report(self, value);
    }

    // The subscription saw a change: a new default source re-attaches, else the watched
    // source's use is read again.
    static void on_change(const std::shared_ptr<DetectorShared>& self) {
        auto snapshot = self->server.snapshot();
        // A failed snapshot changes nothing until the next notification.
        if (!snapshot) return;
        std::lock_guard lock(self->device_mutex);
        const std::string& current = snapshot->default_source;
        // A default name the snapshot cannot find counts as no default.
        const bool has_default = !current.empty() && snapshot->find_source(current);
        // Both sides fall back to an empty string, so "no device watched" and "no default" compare
        // equal and losing the default twice logs once.
        if (self->device.value_or("") != (has_default ? current : std::string())) {
            logging::info(kModule,
                          "meeting_detector: default input device changed — re-attaching "
                          "listener");
            self->device.reset();
            // Without a new default, the device stays empty and no use is read until a later
            // change brings one.
            if (!has_default) return;
            self->device = current;
            // The new source's use goes through the same debounce, so a source already in use is
            // reported like any other change.
            debounce(self, default_source_in_use(*snapshot));
        } else if (self->device) {
            debounce(self, default_source_in_use(*snapshot));
        }
    }

    // The 250 ms check: a change held back by the debounce is reported once the second has
    // passed, with the state read afresh.
    static void check(const std::shared_ptr<DetectorShared>& self) {
        {
            std::lock_guard lock(self->state_mutex);
            auto& state = self->state;
            const auto now = steady_ms();
            const auto passed = now > state.last_change_ms ? now - state.last_change_ms : 0;
            // Nothing to do when the last observation was already reported or the second has not
            // yet passed.
            if (state.observed == state.last_emitted || passed < state.debounce_ms) return;
            // The transition is claimed under state_mutex before the server is read again, so a
            // concurrent debounce cannot report the same change.
            state.last_emitted = state.observed;
            state.last_change_ms = now;
        }
        bool in_use = false;
        {
            std::lock_guard lock(self->device_mutex);
            // The use is read afresh and counts only while the server's default is still the
            // watched device.
            if (self->device)
                if (auto snapshot = self->server.snapshot())
                    in_use = snapshot->default_source == *self->device &&
                             default_source_in_use(*snapshot);
        }
        report(self, in_use);
    }

    static void run_thread(std::shared_ptr<DetectorShared> self,
                           runtime::OneShotSender<bool> ready) {
        // The listener holds only a weak pointer, so the server's listener does not keep the
        // shared state alive; once that state is gone a notification does nothing.
        std::weak_ptr<DetectorShared> weak = self;
        auto listener = self->server.add_listener([weak](platform::pulse::Facility facility) {
            using platform::pulse::Facility;
            // Other facilities are ignored so they do not wake the loop.
            if (facility != Facility::SourceOutput && facility != Facility::Source &&
                facility != Facility::Server)
                return;
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->wake_mutex);
                shared->changed = true;
                shared->wake.notify_one();
            }
        });
        // A failed subscription is only logged; the thread carries on, and removal is skipped at
        // exit.
        if (listener)
            logging::info(kModule, "meeting_detector: system listener attached");
        else
            logging::error(kModule, "meeting_detector: adding system listener failed: {}",
                           listener.error());

        auto snapshot = self->server.snapshot();
        const bool has_default = snapshot && !snapshot->default_source.empty() &&
                                 snapshot->find_source(snapshot->default_source);
        if (!has_default) {
            logging::warn(kModule, "meeting_detector: no default input device found");
        } else {
            logging::info(kModule, "meeting_detector: input device listener attached");
            const bool in_use = default_source_in_use(*snapshot);
            // The initial use is stored as both observed and reported, so a microphone already in
            // use at start gives no event and the next change must wait a full second. Locks
            // follow the device-then-state order.
            std::lock_guard device_lock(self->device_mutex);
            self->device = snapshot->default_source;
            std::lock_guard state_lock(self->state_mutex);
            self->state.observed = in_use;
            self->state.last_emitted = in_use;
            self->state.last_change_ms = steady_ms();
        }
        // Sent whether or not a default was found, so the starting task is never left waiting.
        ready.send(true);

        while (!self->stop_flag->load()) {
            bool changed = false;
            {
                std::unique_lock lock(self->wake_mutex);
                // Wakes on a change, on stop, or after 250 ms; the predicate also covers a change
                // signalled before the wait began.
                self->wake.wait_for(lock, kCheckInterval,
                                    [&] { return self->changed || self->stop_flag->load(); });
                changed = std::exchange(self->changed, false);
            }
            // Checked again after waking so a stop does not run one more on_change or check.
            if (self->stop_flag->load()) break;
            if (changed) on_change(self);
            // Runs on every pass, so a held-back change is reported within about 250 ms of its
            // second elapsing.
            check(self);
        }
        {
            std::lock_guard lock(self->device_mutex);
            self->device.reset();
        }
        // Only the id that add_listener returned is removed.
        if (listener) self->server.remove_listener(*listener);
        logging::info(kModule, "meeting_detector: listeners detached, thread exiting");
    }
};

}  // namespace

MeetingMicDetector::MeetingMicDetector(MicServer server) : m_server(std::move(server)) {}

MeetingMicDetector::~MeetingMicDetector() {
    stop();
}

void MeetingMicDetector::start(Callback callback) {
    // A held task means the detector is already running; the new callback is then dropped.
    if (m_task.is_held()) return;
    // A fresh flag for each start, so a thread from an earlier start keeps seeing its own flag
    // set.
    m_stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<DetectorShared>();
    shared->server = m_server;
    shared->stop_flag = m_stop_flag;
    shared->callback = std::move(callback);
    // Kept as a shared_ptr<void>; stop() casts it back to DetectorShared.
    m_shared = shared;
    m_task.start([shared](BackgroundTask::RunningFlag running,
                          runtime::OneShotReceiver<StopSignal> stop) -> runtime::Task<void> {
        // The task waits for ready, so the thread has subscribed and read the initial state before
        // the task waits for stop.
        auto [ready_sender, ready] = runtime::oneshot<bool>();
        try {
            std::thread(DetectorShared::run_thread, shared, std::move(ready_sender)).detach();
        } catch (const std::system_error&) {
            logging::error(kModule, "failed to spawn thread");
            co_return;
        }
        (void)co_await ready;
        co_await wait_until_stopped(std::move(running), std::move(stop));
    });
}

void MeetingMicDetector::stop() {
    // Set first so that any call made after this point skips the callback.
    if (m_stop_flag) m_stop_flag->store(true);
    if (auto shared = std::static_pointer_cast<DetectorShared>(m_shared)) {
        // Taking callback_mutex waits for a running callback to return before clearing it, so none
        // starts afterwards.
        std::lock_guard lock(shared->callback_mutex);
        shared->callback = nullptr;
    }
    // Report threads and the detector thread hold their own references; only the owner's is
    // dropped here.
    m_shared.reset();
    // The thread is not joined. Nothing notifies wake, so it sees the flag at its next timed wake,
    // within about 250 ms.
    m_task.stop();
}

}  // namespace audio
