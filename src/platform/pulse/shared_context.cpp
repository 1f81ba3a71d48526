/*
 * Keeps the process's single sound-server connection and a ServerSnapshot that mirrors its
 * defaults, sinks, sources and streams. ensure_connected builds a threaded main loop and context,
 * subscribes to five event kinds, and issues one query per Facility, waiting until all five
 * finish. Each later event re-queries the whole list for its facility. The entries accumulate in a
 * heap Pending, and finish() swaps the result into `current` and then calls the listeners.
 * connection_mutex serializes connecting and teardown, snapshot_mutex guards `current`, and
 * listener_mutex guards the listener map.
 */
#include "platform/pulse/shared_context.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include "logging/log.h"
#include "platform/pulse/pa_convert.h"

namespace platform::pulse {
namespace {

constexpr std::string_view kModule = "pulse";

// The client and owner-module indices stay unset when the server reports PA_INVALID_INDEX.
StreamInfo stream_info(std::uint32_t index, std::uint32_t device, std::uint32_t client,
                       std::uint32_t owner_module, int corked, const pa_proplist* props) {
    StreamInfo info;
    info.index = index;
    info.device_index = device;
    info.application_name = detail::prop(props, PA_PROP_APPLICATION_NAME);
    info.application_id = detail::prop(props, PA_PROP_APPLICATION_ID);
    info.process_id = detail::prop(props, PA_PROP_APPLICATION_PROCESS_ID);
    info.process_binary = detail::prop(props, PA_PROP_APPLICATION_PROCESS_BINARY);
    if (client != PA_INVALID_INDEX) info.client = client;
    if (owner_module != PA_INVALID_INDEX) info.owner_module = owner_module;
    info.corked = corked != 0;
    return info;
}

}  // namespace

struct SharedContext::Impl {
    std::mutex connection_mutex;  // connect and tear down one at a time
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::atomic<bool> broken{false};
    // Counts the initial queries still outstanding. While it is above zero, finish() wakes
    // ensure_connected instead of notifying listeners.
    int initial_pending = 0;  // guarded by the main loop lock

    std::mutex snapshot_mutex;
    ServerSnapshot current;

    std::mutex listener_mutex;
    std::map<std::uint64_t, Listener> listeners;
    std::uint64_t next_listener = 1;

    // One list being gathered; freed when its last entry arrived.
    struct Pending {
        Impl* impl;
        Facility facility;
        std::vector<SinkInfo> sinks;
        std::vector<SourceInfo> sources;
        std::vector<StreamInfo> streams;
    };

    Result<void> ensure_connected();
    void teardown();
    void refresh(Facility facility);  // Requires: main loop lock held
    void finish(Pending* pending);    // on the main loop thread
    void notify(Facility facility);

    static void on_state(pa_context* context, void* userdata);
    static void on_event(pa_context* context, pa_subscription_event_type_t type,
                         std::uint32_t index, void* userdata);
};

// Marks the connection broken so the next snapshot() or add_listener() reconnects. The signal ends
// any wait in ensure_connected.
void SharedContext::Impl::on_state(pa_context* context, void* userdata) {
    auto* impl = static_cast<Impl*>(userdata);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) impl->broken.store(true);
    pa_threaded_mainloop_signal(impl->loop, 0);
}

void SharedContext::Impl::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                                   void* userdata) {
    auto* impl = static_cast<Impl*>(userdata);
    // Only the facility bits are used. Whether the event is new, change or remove, and the object
    // index, are ignored, because every event reloads the whole list.
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            impl->refresh(Facility::Sink);
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            impl->refresh(Facility::Source);
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            impl->refresh(Facility::SinkInput);
            break;
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
            impl->refresh(Facility::SourceOutput);
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            impl->refresh(Facility::Server);
            break;
        default:
            break;
    }
}

// Called from on_event on the loop thread, or from ensure_connected with the lock held. Each call
// issues a fresh query, so overlapping queries for one facility each replace the snapshot field
// when they finish.
void SharedContext::Impl::refresh(Facility facility) {
    auto* pending = new Pending{this, facility, {}, {}, {}};
    pa_operation* op = nullptr;
    switch (facility) {
        case Facility::Sink:
            op = pa_context_get_sink_info_list(
                context,
                [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                    auto* p = static_cast<Pending*>(userdata);
                    // The end-of-list call commits the gathered entries.
                    if (eol) return p->impl->finish(p);
                    SinkInfo sink;
                    sink.index = info->index;
                    sink.name = detail::text(info->name);
                    sink.description = detail::text(info->description);
                    sink.spec = detail::from_pa(info->sample_spec);
                    sink.monitor_source_name = detail::text(info->monitor_source_name);
                    sink.bus = detail::prop(info->proplist, PA_PROP_DEVICE_BUS);
                    p->sinks.push_back(std::move(sink));
                },
                pending);
            break;
        case Facility::Source:
            op = pa_context_get_source_info_list(
                context,
                [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                    auto* p = static_cast<Pending*>(userdata);
                    if (eol) return p->impl->finish(p);
                    SourceInfo source;
                    source.index = info->index;
                    source.name = detail::text(info->name);
                    source.description = detail::text(info->description);
                    source.spec = detail::from_pa(info->sample_spec);
                    if (info->monitor_of_sink != PA_INVALID_INDEX)
                        source.monitor_of_sink = info->monitor_of_sink;
                    source.bus = detail::prop(info->proplist, PA_PROP_DEVICE_BUS);
                    p->sources.push_back(std::move(source));
                },
                pending);
            break;
        case Facility::SinkInput:
            op = pa_context_get_sink_input_info_list(
                context,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
                    auto* p = static_cast<Pending*>(userdata);
                    if (eol) return p->impl->finish(p);
                    p->streams.push_back(stream_info(info->index, info->sink, info->client,
                                                     info->owner_module, info->corked,
                                                     info->proplist));
                },
                pending);
            break;
        case Facility::SourceOutput:
            op = pa_context_get_source_output_info_list(
                context,
                [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
                    auto* p = static_cast<Pending*>(userdata);
                    if (eol) return p->impl->finish(p);
                    p->streams.push_back(stream_info(info->index, info->source, info->client,
                                                     info->owner_module, info->corked,
                                                     info->proplist));
                },
                pending);
            break;
        case Facility::Server:
            op = pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* userdata) {
                    auto* p = static_cast<Pending*>(userdata);
                    // `info` can be null when the query fails. The defaults are then left
                    // unchanged, but finish() still runs so the Pending is freed and counted.
                    if (info) {
                        std::lock_guard lock(p->impl->snapshot_mutex);
                        p->impl->current.default_sink = detail::text(info->default_sink_name);
                        p->impl->current.default_source = detail::text(info->default_source_name);
                    }
                    p->impl->finish(p);
                },
                pending);
            break;
    }
    // Unreferencing drops only this handle; the query keeps running. If no query was issued, the
    // Pending is freed here and the initial count still shrinks, so ensure_connected's wait does
    // not hang.
    if (op) {
        pa_operation_unref(op);
    } else {
        delete pending;
        if (initial_pending > 0) --initial_pending;
    }
}

// Replaces only the field for this facility. Server defaults were already written in their
// callback, so the Server case changes nothing here.
void SharedContext::Impl::finish(Pending* pending) {
    {
        std::lock_guard lock(snapshot_mutex);
        switch (pending->facility) {
            case Facility::Sink:
                current.sinks = std::move(pending->sinks);
                break;
            case Facility::Source:
                current.sources = std::move(pending->sources);
                break;
            case Facility::SinkInput:
                current.sink_inputs = std::move(pending->streams);
                break;
            case Facility::SourceOutput:
                current.source_outputs = std::move(pending->streams);
                break;
            case Facility::Server:
                break;
        }
    }
    // Copied before the delete, because `pending` is not used afterwards.
    const Facility facility = pending->facility;
    delete pending;
    // During the initial load the snapshot is still incomplete, so listeners are skipped and the
    // connecting thread is woken instead.
    if (initial_pending > 0) {
        --initial_pending;
        pa_threaded_mainloop_signal(loop, 0);
        return;
    }
    notify(facility);
}

// Runs listeners while holding listener_mutex. This makes remove_listener wait for a running call,
// and a listener that adds or removes one would block on this same lock.
void SharedContext::Impl::notify(Facility facility) {
    std::lock_guard lock(listener_mutex);
    for (auto& [id, listener] : listeners) listener(facility);
}

Result<void> SharedContext::Impl::ensure_connected() {
    // Reuses a healthy connection. A broken one is torn down, and its snapshot cleared, before a
    // new loop and context are built.
    if (context && !broken.load()) return {};
    if (context) {
        logging::warn(kModule, "Sound server connection lost; reconnecting");
        teardown();
    }
    loop = pa_threaded_mainloop_new();
    if (!loop) return error("connect to sound server: cannot create main loop");
    if (pa_threaded_mainloop_start(loop) < 0) {
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
        return error("connect to sound server: cannot start main loop");
    }
    pa_threaded_mainloop_lock(loop);
    // Cleared before the new context exists, so only failures of this connection set it.
    broken.store(false);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Murnavel");
    std::string failure;
    if (!context) {
        failure = "cannot create context";
    } else {
        pa_context_set_state_callback(context, &Impl::on_state, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = pa_strerror(pa_context_errno(context));
        } else {
            while (true) {
                const auto state = pa_context_get_state(context);
                if (state == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    failure = pa_strerror(pa_context_errno(context));
                    break;
                }
                pa_threaded_mainloop_wait(loop);
            }
        }
    }
    // Subscribes before the initial queries, so a change made during the load also triggers a
    // refresh.
    if (failure.empty()) {
        pa_context_set_subscribe_callback(context, &Impl::on_event, this);
        const auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
            PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
            PA_SUBSCRIPTION_MASK_SERVER);
        if (auto* op = pa_context_subscribe(context, mask, nullptr, nullptr))
            pa_operation_unref(op);
        // One for each of the five facilities queried below; each finish() or unissued query takes
        // one off.
        initial_pending = 5;
        for (auto facility : {Facility::Server, Facility::Sink, Facility::Source,
                              Facility::SinkInput, Facility::SourceOutput})
            refresh(facility);
        while (initial_pending > 0 && !broken.load()) pa_threaded_mainloop_wait(loop);
        if (broken.load()) failure = pa_strerror(pa_context_errno(context));
    }
    pa_threaded_mainloop_unlock(loop);
    // Tears down outside the loop lock, because teardown takes that lock itself.
    if (!failure.empty()) {
        teardown();
        return error(fmt::format("connect to sound server: {}", failure));
    }
    logging::info(kModule, "Connected to sound server {}", pa_context_get_server(context));
    return {};
}

void SharedContext::Impl::teardown() {
    if (!loop) return;
    pa_threaded_mainloop_lock(loop);
    if (context) {
        // The callbacks are cleared first, so the disconnect neither marks the connection broken
        // nor starts refreshes.
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    initial_pending = 0;
    pa_threaded_mainloop_unlock(loop);
    // Unlocked before stopping, because stopping waits for the loop thread.
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
    std::lock_guard lock(snapshot_mutex);
    // Cleared so that no devices from a lost connection survive into the next snapshot.
    current = {};
}

SharedContext::SharedContext() : m_impl(std::make_unique<Impl>()) {}

SharedContext::~SharedContext() {
    // Takes connection_mutex so teardown cannot overlap a connect in progress.
    std::lock_guard lock(m_impl->connection_mutex);
    m_impl->teardown();
}

SharedContext& SharedContext::instance() {
    // Never destroyed: listeners may still be called while the process exits.
    static auto* context = new SharedContext();
    return *context;
}

Result<ServerSnapshot> SharedContext::snapshot() {
    {
        std::lock_guard lock(m_impl->connection_mutex);
        // Connects or reconnects first, then returns a copy of `current` taken under
        // snapshot_mutex.
        TRY(m_impl->ensure_connected());
    }
    std::lock_guard lock(m_impl->snapshot_mutex);
    return m_impl->current;
}

Result<std::uint64_t> SharedContext::add_listener(Listener listener) {
    {
        std::lock_guard lock(m_impl->connection_mutex);
        TRY(m_impl->ensure_connected());
    }
    std::lock_guard lock(m_impl->listener_mutex);
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const std::uint64_t id = m_impl->next_listener++;
    m_impl->listeners.emplace(id, std::move(listener));
    return id;
}

void SharedContext::remove_listener(std::uint64_t id) {
    std::lock_guard lock(m_impl->listener_mutex);
    // Erasing an unknown id does nothing. The lock waits out a notify() in progress.
    m_impl->listeners.erase(id);
}

}  // namespace platform::pulse
