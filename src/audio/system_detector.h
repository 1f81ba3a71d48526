#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/background_task.h"
#include "platform/pulse/server_info.h"

// Notices when applications start or stop playing through the default output, from the sound
// server's playback streams: the output runs while an uncorked playback stream plays to the
// default sink. Changes come from the server connection's subscription; the state is read and
// the applications listed off the server's thread. A change inside 500 ms of the previous one
// is looked at again once that window has passed.
namespace audio {

struct SystemAudioEvent {
    enum class Kind : std::uint8_t { SystemAudioStarted, SystemAudioStopped };
    Kind kind = Kind::SystemAudioStopped;
    std::vector<std::string> apps;  // Started only

    bool operator==(const SystemAudioEvent&) const = default;
};

// Whether the default sink has an uncorked playback stream.
bool default_output_running(const platform::pulse::ServerSnapshot& snapshot);
// Each uncorked playback stream's "application.name", else "Process {pid}", in server order.
std::vector<std::string> list_system_audio_using_apps(
    const platform::pulse::ServerSnapshot& snapshot);

// Lifetime: owned by its command's state; stopping (or dropping) it ends the subscription, and
// no callback runs after stop() returns. Thread-safety: one owner; callbacks run on a runtime
// thread, one at a time.
class SystemAudioDetector {
public:
    using Callback = std::function<void(const SystemAudioEvent&)>;

    SystemAudioDetector() = default;
    ~SystemAudioDetector();
    SystemAudioDetector(const SystemAudioDetector&) = delete;
    SystemAudioDetector& operator=(const SystemAudioDetector&) = delete;

    // Starts watching; a detector already running ignores the call (and the callback).
    // `debounce` is 500 ms in the application.
    void start(Callback callback,
               std::chrono::milliseconds debounce = std::chrono::milliseconds(500));
    void stop();
    bool is_running() const { return m_task.is_held(); }

    struct Shared;

private:
    BackgroundTask m_task;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace audio
