#include "audio/system_audio_commands.h"

#include <nlohmann/json.hpp>

#include "ipc/command_table.h"
#include "logging/log.h"

namespace audio {
namespace {

using MonitoringRef = ipc::State<SystemAudioMonitoringState>;

void forward(const ipc::AppHandle& app, const SystemAudioEvent& event) {
    if (event.kind == SystemAudioEvent::Kind::SystemAudioStarted)
        app.emit("system-audio-started", nlohmann::json(event.apps));
    else
        app.emit("system-audio-stopped", nullptr);
}

}  // namespace

std::shared_ptr<SystemAudioMonitoringState> init_system_audio_monitoring_state() {
    return std::make_shared<SystemAudioMonitoringState>();
}

void register_system_audio_commands(ipc::CommandTable& table) {
    table.add_sync(
        "start_system_audio_monitoring", {"app", "monitoring"},
        [](ipc::AppHandle app, MonitoringRef monitoring) -> Result<void> {
            std::lock_guard lock(monitoring->mutex);
            if (monitoring->detector) return error("System audio monitoring is already active");
            auto detector = std::make_unique<SystemAudioDetector>();
            detector->start([app](const SystemAudioEvent& event) { forward(app, event); });
            monitoring->detector = std::move(detector);
            return {};
        });
    // Stopping ends the detector's subscription: no event of this detector follows.
    table.add_sync("stop_system_audio_monitoring", {"monitoring"},
                   [](MonitoringRef monitoring) -> Result<void> {
                       std::lock_guard lock(monitoring->mutex);
                       auto detector = std::move(monitoring->detector);
                       if (!detector) return error("System audio monitoring is not active");
                       detector->stop();
                       return {};
                   });
    table.add_sync("get_system_audio_monitoring_status", {"monitoring"},
                   [](MonitoringRef monitoring) {
                       std::lock_guard lock(monitoring->mutex);
                       return monitoring->detector != nullptr;
                   });
}

}  // namespace audio
