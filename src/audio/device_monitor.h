#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/devices/audio_device.h"
#include "result.h"
#include "runtime/channel.h"

// Watches a recording's microphone and system-audio device by polling the device list the
// sound server connection keeps current, and reports disappearances, returns, list changes
// and a changed default output.
namespace audio {

enum class DeviceMonitorType : std::uint8_t { Microphone, SystemAudio };
// "Microphone" or "SystemAudio".
std::string_view device_monitor_type_name(DeviceMonitorType type);

struct DeviceEvent {
    enum class Kind : std::uint8_t {
        DeviceDisconnected,
        DeviceReconnected,
        DeviceListChanged,
        DefaultOutputChanged,
    };
    Kind kind = Kind::DeviceListChanged;
    std::string device_name;  // Disconnected, Reconnected
    DeviceMonitorType device_type = DeviceMonitorType::Microphone;
    std::string new_device_name;  // DefaultOutputChanged

    bool operator==(const DeviceEvent&) const = default;
};

struct MonitoredDevice {
    MonitoredDevice(std::string name, DeviceMonitorType type);

    std::string name;
    std::uint32_t missing_count = 0;
    DeviceMonitorType device_type;
    bool is_bluetooth;  // "airpods", "bluetooth" or "wireless" in the name, any case

    // Missed checks before the device counts as disconnected: 3 Bluetooth, else 2.
    std::uint32_t threshold() const { return is_bluetooth ? 3 : 2; }
};

// The monitor's decisions, one check at a time, without clock or I/O.
// Thread-safety: one owner.
class DeviceMonitorChecks {
public:
    explicit DeviceMonitorChecks(std::vector<MonitoredDevice> devices);

    // One check with the listed names and the default output's name (empty: none); returns the
    // events in the order list change, default output, microphone, system audio.
    std::vector<DeviceEvent> check(const std::vector<std::string>& listed,
                                   std::string_view default_output);
    // The wait before the next check: 2 s while a watched device is missing, else 5 s.
    std::chrono::milliseconds next_interval(std::chrono::milliseconds present,
                                            std::chrono::milliseconds missing) const;
    const std::vector<MonitoredDevice>& devices() const { return m_devices; }

private:
    std::vector<MonitoredDevice> m_devices;
    std::optional<std::size_t> m_previous_count;
    std::optional<std::string> m_current_default;
    std::optional<std::string> m_pending_default;
};

// What one poll reads: the device names and the default output's name (empty: none).
struct DeviceListing {
    std::vector<std::string> names;
    std::string default_output;
};
using DeviceLister = std::function<Result<DeviceListing>()>;
// The sound server's current list and default sink, as the user sees their names.
Result<DeviceListing> list_devices_for_monitor();

// The polling task's owner. Lifetime: one per recording; dropping it stops the task at its
// next wait (within 100 ms). Thread-safety: one owner.
class AudioDeviceMonitor {
public:
    struct Timing {
        std::chrono::milliseconds first{2000};    // before the first check
        std::chrono::milliseconds present{5000};  // between checks, all present
        std::chrono::milliseconds missing{2000};  // between checks, one missing
    };

    // The monitor and the receiving side of its event channel. `lister` replaces the sound
    // server's list (tests).
    using Created = std::pair<std::unique_ptr<AudioDeviceMonitor>, runtime::Receiver<DeviceEvent>>;
    static Created create(DeviceLister lister, Timing timing);
    static Created create(DeviceLister lister = {});
    ~AudioDeviceMonitor();

    // Errors: "No devices to monitor". A second start only logs a warning.
    [[nodiscard]] Result<void> start_monitoring(SharedDevice microphone, SharedDevice system);

private:
    AudioDeviceMonitor(runtime::Sender<DeviceEvent> sender, DeviceLister lister, Timing timing);

    std::optional<runtime::Sender<DeviceEvent>> m_sender;
    DeviceLister m_lister;
    Timing m_timing;
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    bool m_started = false;
};

}  // namespace audio
