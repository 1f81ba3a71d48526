#include "audio/system_detector.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "logging/log.h"
#include "platform/pulse/shared_context.h"
#include "runtime/runtime.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "system_detector";
using Clock = std::chrono::steady_clock;

std::string join(const std::vector<std::string>& apps) {
    std::string out = "[";
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i) out += ", ";
        out += '"' + apps[i] + '"';
    }
    return out + "]";
}

}  // namespace

bool default_output_running(const platform::pulse::ServerSnapshot& snapshot) {
    const auto* sink = snapshot.find_sink(snapshot.default_sink);
    if (!sink) return false;
    for (const auto& input : snapshot.sink_inputs)
        if (input.device_index == sink->index && !input.corked) return true;
    return false;
}

std::vector<std::string> list_system_audio_using_apps(
    const platform::pulse::ServerSnapshot& snapshot) {
    std::vector<std::string> apps;
    for (const auto& input : snapshot.sink_inputs) {
        if (input.corked) continue;
        if (!input.application_name.empty())
            apps.push_back(input.application_name);
        else
            apps.push_back(fmt::format("Process {}", input.process_id));
    }
    return apps;
}

struct SystemAudioDetector::Shared {
    std::chrono::milliseconds debounce{500};
    std::mutex mutex;  // serialises evaluations and callbacks; guards everything below
    bool active = true;
    SystemAudioDetector::Callback callback;
    bool running = false;
    Clock::time_point last_accepted = Clock::now();
    std::string default_sink;
    bool recheck_pending = false;

    // Reads the server's state and reports an accepted change. Off the server's thread.
    void evaluate(const std::shared_ptr<Shared>& self) {
        auto snapshot = platform::pulse::SharedContext::instance().snapshot();
        std::lock_guard lock(mutex);
        if (!active || !snapshot) return;
        const bool now_running = default_output_running(*snapshot);
        // A new default sink stands in for the default-output listener: it reports a start,
        // never a stop.
        const bool sink_changed = snapshot->default_sink != default_sink;
        default_sink = snapshot->default_sink;
        if (now_running == running) return;
        const auto now = Clock::now();
        if (now - last_accepted < debounce) {
            if (!recheck_pending) {
                recheck_pending = true;
                runtime::spawn(recheck_after(self, last_accepted + debounce - now));
            }
            return;
        }
        running = now_running;
        last_accepted = now;
        if (now_running) {
            SystemAudioEvent event{SystemAudioEvent::Kind::SystemAudioStarted,
                                   list_system_audio_using_apps(*snapshot)};
            logging::info(kModule, "{}: {}",
                          sink_changed ? "detect_system_listener" : "detect_system_audio_listener",
                          join(event.apps));
            logging::info(kModule, "SystemAudioStarted({})", join(event.apps));
            if (callback) callback(event);
        } else if (!sink_changed) {
            logging::info(kModule, "SystemAudioStopped");
            if (callback)
                callback(SystemAudioEvent{SystemAudioEvent::Kind::SystemAudioStopped, {}});
        }
    }

    static runtime::Task<void> recheck_after(std::shared_ptr<Shared> self, Clock::duration delay) {
        co_await runtime::sleep(delay);
        {
            std::lock_guard lock(self->mutex);
            self->recheck_pending = false;
        }
        self->evaluate(self);
    }

    static runtime::Task<void> evaluate_task(std::shared_ptr<Shared> self) {
        self->evaluate(self);
        co_return;
    }
};

SystemAudioDetector::~SystemAudioDetector() {
    stop();
}

void SystemAudioDetector::start(Callback callback, std::chrono::milliseconds debounce) {
    if (m_task.is_held()) return;
    auto shared = std::make_shared<Shared>();
    shared->debounce = debounce;
    shared->callback = std::move(callback);
    m_shared = shared;
    m_task.start([shared](BackgroundTask::RunningFlag running,
                          runtime::OneShotReceiver<StopSignal> stop) -> runtime::Task<void> {
        auto& context = platform::pulse::SharedContext::instance();
        // The starting state is taken as it is, without a report.
        if (auto snapshot = context.snapshot()) {
            std::lock_guard lock(shared->mutex);
            shared->running = default_output_running(*snapshot);
            shared->default_sink = snapshot->default_sink;
        } else {
            logging::warn(kModule, "no_default_output_device_found: {}", snapshot.error());
        }
        std::weak_ptr<Shared> weak = shared;
        auto listener = context.add_listener([weak](platform::pulse::Facility facility) {
            using platform::pulse::Facility;
            if (facility != Facility::SinkInput && facility != Facility::Server &&
                facility != Facility::Sink)
                return;
            if (auto self = weak.lock()) runtime::spawn(Shared::evaluate_task(self));
        });
        if (!listener) {
            logging::error(kModule, "adding_system_listener_failed: {}", listener.error());
            co_return;
        }
        logging::info(kModule, "adding_system_listener_success");
        co_await wait_until_stopped(std::move(running), std::move(stop));
        context.remove_listener(*listener);
    });
}

void SystemAudioDetector::stop() {
    if (m_shared) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->active = false;
        m_shared->callback = nullptr;
    }
    m_shared.reset();
    m_task.stop();
}

}  // namespace audio
