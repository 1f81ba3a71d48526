#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/background_task.h"
#include "platform/pulse/server_info.h"
#include "platform/pulse/shared_context.h"
#include "result.h"

// Notices when the microphone starts or stops being used, from the sound server's recording
// streams: the microphone is in use while an uncorked source-output records from the default
// source (ours included). The applications using it are the client-owned source-outputs on
// sources that are not monitors, this process skipped.
//
//   MeetingMicDetector detector;
//   detector.start([](const MicUsageEvent& e) { ... });  // InUse / Released, debounced 1 s
//   detector.stop();
namespace audio {

struct MeetingApp {
    std::string name;
    std::optional<std::string> bundle_id;
    // The process binary, also tried as a name when classifying; not part of the JSON.
    std::optional<std::string> process_binary;

    bool operator==(const MeetingApp&) const = default;
};

// {"name", "bundle_id"} in this order.
nlohmann::ordered_json to_json(const MeetingApp& app);

struct MicUsageEvent {
    enum class Kind : std::uint8_t { InUse, Released };
    Kind kind = Kind::Released;
    std::vector<MeetingApp> apps;  // InUse only; never empty

    bool operator==(const MicUsageEvent&) const = default;
};

// Milliseconds of a steady clock since its first reading in the process. Tests may replace
// the clock (an empty function restores the real one).
std::uint64_t steady_ms();
void set_steady_clock_for_testing(std::function<std::uint64_t()> clock);

// Whether an uncorked source-output records from the default source.
bool default_source_in_use(const platform::pulse::ServerSnapshot& snapshot);
// The applications recording from a source that is not a monitor, in server order, the
// process `own_pid` skipped: name from "application.name", else "application.process.binary",
// else "Process {pid}"; bundle id from "application.id" when set.
std::vector<MeetingApp> list_mic_using_apps(const platform::pulse::ServerSnapshot& snapshot,
                                            std::string_view own_pid);
// The same from the shared connection, this process skipped; empty when the server is away.
std::vector<MeetingApp> list_mic_using_apps();

// One of "zoom", "teams", "whatsapp", "lark", "facetime", "webex", "discord", "slack_huddle",
// "browser_meeting", or "unknown". The process binary, when given, is also tried as a name.
std::string classify_app(std::string_view name, const std::optional<std::string>& bundle_id,
                         const std::optional<std::string>& process_binary = std::nullopt);
// A specific meeting application before a browser before "unknown"; the first among equals.
std::string pick_kind(const std::vector<MeetingApp>& apps);

// What the detector reads of the sound server; the shared connection by default.
struct MicServer {
    std::function<Result<platform::pulse::ServerSnapshot>()> snapshot;
    std::function<Result<std::uint64_t>(platform::pulse::SharedContext::Listener)> add_listener;
    std::function<void(std::uint64_t)> remove_listener;
    std::string own_pid;

    static MicServer shared();
};

// The running microphone-use detector: a thread of its own that re-reads the server when the
// subscription reports a change and checks its debounce every 250 ms, held by a background
// task. Lifetime: one owner; stop() (or dropping it) ends the task at once and the thread
// within about 250 ms, after which no callback starts. Thread-safety: one owner; callbacks run
// one at a time on the detector's threads.
class MeetingMicDetector {
public:
    using Callback = std::function<void(const MicUsageEvent&)>;

    explicit MeetingMicDetector(MicServer server = MicServer::shared());
    ~MeetingMicDetector();
    MeetingMicDetector(const MeetingMicDetector&) = delete;
    MeetingMicDetector& operator=(const MeetingMicDetector&) = delete;

    // Starts watching; a detector already running ignores the call.
    void start(Callback callback);
    void stop();
    bool is_running() const { return m_task.is_held(); }

private:
    MicServer m_server;
    BackgroundTask m_task;
    std::shared_ptr<std::atomic<bool>> m_stop_flag;
    std::shared_ptr<void> m_shared;  // what the running thread shares; cleared by stop()
};

}  // namespace audio
