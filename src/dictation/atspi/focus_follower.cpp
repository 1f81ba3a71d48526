/*
 * Follows focus events on a detached thread that is started for each switch-on. follow_focus
 * creates a shared Follower and starts run. run looks for the accessibility bus, opens a private
 * connection, and hands it to follow_on until it is lost, then waits kRetry or until stopped.
 * follow_on subscribes to focus and NameOwnerChanged signals on the Follower's own main context,
 * registers the events with the registry, seeds the memory, and then dispatches until stop or
 * close. Signal callbacks and remembered_focus share the Follower's FocusMemory under its mutex,
 * while g_mutex guards only the global pointer.
 */
#include "dictation/atspi/focus_follower.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "dictation/atspi/bus.h"
#include "logging/log.h"

namespace dictation::atspi {
namespace {

constexpr std::string_view kModule = "dictation";
constexpr auto kRetry = std::chrono::seconds(5);
// Limit in milliseconds for each RegisterEvent call.
constexpr gint kCallLimitMs = 2000;
// The events applications are asked for, in the registry's spelling.
constexpr const char* kEvents[] = {"object:state-changed:focused", "focus:"};

// One run of the follower thread; a stop ends it without waiting for it.
struct Follower {
    // Each run gets its own main context, which run pushes as thread-default before connecting, so
    // this connection's signal callbacks dispatch only on the follower thread.
    Follower() : context(g_main_context_new()) {}
    ~Follower() { g_main_context_unref(context); }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Clearing under the mutex makes remembered_focus answer nothing at once. notify_all ends
    // run's retry wait, and the wakeup returns a blocking g_main_context_iteration in follow_on,
    // so both loops see `stopping`.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            memory.clear();
        }
        retry.notify_all();
        g_main_context_wakeup(context);
    }

    GMainContext* context;
    // Atomics because the loops read them without the mutex; `registered` is also read by
    // is_following_focus on other threads.
    std::atomic<bool> lost{false};
    std::atomic<bool> registered{false};
    std::mutex mutex;
    std::condition_variable retry;
    bool stopping = false;  // guarded by mutex
    FocusMemory memory;     // guarded by mutex
};

std::mutex g_mutex;
std::shared_ptr<Follower> g_follower;  // guarded by g_mutex

// Returns an empty string when the index is out of range or the child is not a string; for a
// StateChanged signal, child 0 is the detail, such as "focused".
std::string child_string(GVariant* parameters, gsize index) {
    if (g_variant_n_children(parameters) <= index) return {};
    GVariant* child = g_variant_get_child_value(parameters, index);
    std::string out;
    if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING))
        out = g_variant_get_string(child, nullptr);
    g_variant_unref(child);
    return out;
}

// Same as child_string for an int32 child, giving 0 when it is absent or of another type.
std::int32_t child_int(GVariant* parameters, gsize index) {
    if (g_variant_n_children(parameters) <= index) return 0;
    GVariant* child = g_variant_get_child_value(parameters, index);
    std::int32_t out = 0;
    if (g_variant_is_of_type(child, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(child);
    g_variant_unref(child);
    return out;
}

void on_focus_event(GDBusConnection*, const gchar* sender, const gchar* path,
                    const gchar* interface, const gchar* member, GVariant* parameters,
                    gpointer data) {
    if (!sender || !g_variant_is_container(parameters)) return;
    auto* follower = static_cast<Follower*>(data);
    const std::string detail = child_string(parameters, 0);
    const std::int32_t detail1 = child_int(parameters, 1);
    std::lock_guard lock(follower->mutex);
    follower->memory.on_event(sender, path, interface, member, detail, detail1);
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
    // The type is checked first because g_variant_get needs the value to match its format string.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    // The &s formats borrow strings from `parameters`, which are valid only for this callback; the
    // memory copies what it keeps.
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    auto* follower = static_cast<Follower*>(data);
    std::lock_guard lock(follower->mutex);
    follower->memory.on_name_owner_changed(name, new_owner);
}

// The loop in follow_on sees this flag after its current iteration returns.
void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    static_cast<Follower*>(data)->lost = true;
}

// Asks the registry to have the applications send the focus events; true when it took them.
bool register_events(GDBusConnection* bus) {
    // Stops at the first event the registry refuses or leaves unanswered. Events registered before
    // that end with the connection that follow_on then closes.
    for (const char* event : kEvents) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
            "RegisterEvent", g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""),
            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &error);
        if (!reply) {
            logging::warn(kModule, "[dictation] focus events not registered: {}",
                          error ? error->message : "no answer");
            if (error) g_error_free(error);
            return false;
        }
        g_variant_unref(reply);
    }
    return true;
}

// One connection's life: subscribed, registered, seeded, then events until it is lost or
// the follower stops.
void follow_on(const std::shared_ptr<Follower>& follower, GDBusConnection* bus) {
    auto* data = follower.get();
    // The subscriptions exist before registration, so an event sent right after the registry
    // accepts it is not dropped. The first one also filters on arg0 "focused".
    const guint subscriptions[] = {
        g_dbus_connection_signal_subscribe(bus, nullptr, "org.a11y.atspi.Event.Object",
                                           "StateChanged", nullptr, "focused",
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_focus_event, data, nullptr),
        g_dbus_connection_signal_subscribe(bus, nullptr, "org.a11y.atspi.Event.Focus", "Focus",
                                           nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_focus_event, data, nullptr),
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, data,
                                           nullptr),
    };
    const gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_closed), data);
    if (register_events(bus)) {
        follower->registered = true;
        // The element focused before the first event.
        if (auto now = read_focused_element()) {
            std::lock_guard lock(follower->mutex);
            follower->memory.seed(*now);
        }
        for (;;) {
            {
                std::lock_guard lock(follower->mutex);
                if (follower->stopping) break;
            }
            if (follower->lost) break;
            // Blocks until a source dispatches or stop() wakes the context.
            g_main_context_iteration(follower->context, TRUE);
        }
    } else {
        follower->lost = true;
    }
    follower->registered = false;
    g_signal_handler_disconnect(bus, closed);
    for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    // Leaving the bus also ends the registration: the registry drops a gone listener's events.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    // Drains, without blocking, what is still queued on the context before the clear, so nothing
    // queued earlier lands in the memory after it.
    while (g_main_context_pending(follower->context))
        g_main_context_iteration(follower->context, FALSE);
    std::lock_guard lock(follower->mutex);
    follower->memory.clear();
}

// The shared_ptr is taken by value, so the Follower outlives follow_focus(false) resetting
// g_follower until this thread returns.
void run(std::shared_ptr<Follower> follower) {
    g_main_context_push_thread_default(follower->context);
    // Logs the missing-bus message once per outage; a successful connection re-arms it.
    bool reported = false;
    for (;;) {
        {
            std::lock_guard lock(follower->mutex);
            if (follower->stopping) break;
        }
        std::string error = "no accessibility bus";
        GDBusConnection* bus = nullptr;
        if (auto address = accessibility_bus_address()) bus = connect_to(*address, error);
        if (bus) {
            reported = false;
            follower->lost = false;
            follow_on(follower, bus);
            g_object_unref(bus);
        } else if (!reported) {
            logging::info(kModule, "[dictation] not following the focus: {}", error);
            reported = true;
        }
        std::unique_lock lock(follower->mutex);
        // After a failed attempt or a lost connection alike, waits kRetry before trying again; the
        // predicate ends the wait early on stop.
        follower->retry.wait_for(lock, kRetry, [&] { return follower->stopping; });
    }
    g_main_context_pop_thread_default(follower->context);
}

}  // namespace

// Switching on while already on, or off while already off, does nothing. After an off, the old
// thread finishes by itself, so a new on may briefly run two threads, each with its own Follower.
void follow_focus(bool on) {
    std::lock_guard lock(g_mutex);
    if (on && !g_follower) {
        g_follower = std::make_shared<Follower>();
        std::thread(run, g_follower).detach();
    } else if (!on && g_follower) {
        g_follower->stop();
        g_follower.reset();
    }
}

bool is_following_focus() {
    std::lock_guard lock(g_mutex);
    // False until the registry accepts the events, and false again between connections, because
    // follow_on resets it.
    return g_follower && g_follower->registered;
}

// The pointer is copied under g_mutex and that lock is released before the follower's mutex is
// taken. The copy keeps the Follower alive even if follow_focus(false) resets the global
// meanwhile.
std::optional<ElementRef> remembered_focus(std::span<const std::string> bus_names) {
    std::shared_ptr<Follower> follower;
    {
        std::lock_guard lock(g_mutex);
        follower = g_follower;
    }
    if (!follower) return std::nullopt;
    std::lock_guard lock(follower->mutex);
    return follower->memory.latest_of(bus_names);
}

}  // namespace dictation::atspi
