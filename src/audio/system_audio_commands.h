#pragma once

#include <memory>
#include <mutex>

#include "audio/system_detector.h"
#include "ipc/forward.h"

// System-audio activity monitoring: a detector held while monitoring is on, whose reports
// become "system-audio-started" (the application names) and "system-audio-stopped".
namespace audio {

// The managed state; monitoring is on exactly while a detector is held.
// Thread-safety: any thread; the commands hold the mutex for their whole run.
struct SystemAudioMonitoringState {
    std::mutex mutex;
    std::unique_ptr<SystemAudioDetector> detector;  // guarded by mutex
};

std::shared_ptr<SystemAudioMonitoringState> init_system_audio_monitoring_state();

// start_system_audio_monitoring, stop_system_audio_monitoring and
// get_system_audio_monitoring_status.
void register_system_audio_commands(ipc::CommandTable& table);

}  // namespace audio
