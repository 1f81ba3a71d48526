#include "audio/device_monitor.h"

#include <algorithm>
#include <cctype>

#include "audio/devices/discovery.h"
#include "logging/log.h"
#include "platform/pulse/shared_context.h"
#include "runtime/runtime.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "device_monitor";
constexpr std::chrono::milliseconds kStopCheck{100};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Sleeps `total`, waking every 100 ms; false once `stop` is raised.
runtime::Task<bool> wait_or_stop(std::chrono::milliseconds total,
                                 std::shared_ptr<std::atomic<bool>> stop) {
    auto left = total;
    while (left.count() > 0) {
        if (stop->load()) co_return false;
        const auto step = std::min(left, kStopCheck);
        co_await runtime::sleep(step);
        left -= step;
    }
    co_return !stop->load();
}

runtime::Task<void> poll(DeviceMonitorChecks checks, runtime::Sender<DeviceEvent> sender,
                         DeviceLister lister, AudioDeviceMonitor::Timing timing,
                         std::shared_ptr<std::atomic<bool>> stop) {
    auto interval = timing.first;
    while (true) {
        const bool go_on = co_await wait_or_stop(interval, stop);
        if (!go_on) {
            logging::info(kModule, "Device monitor received stop signal");
            co_return;
        }
        auto listing = lister();
        if (!listing) {
            logging::error(kModule, "Failed to list audio devices: {}", listing.error());
            continue;
        }
        for (auto& event : checks.check(listing->names, listing->default_output))
            (void)sender.send(std::move(event));  // a gone receiver is ignored
        const auto next = checks.next_interval(timing.present, timing.missing);
        if (next != interval) {
            logging::debug(kModule, "Adjusting monitor interval to {}ms", next.count());
            interval = next;
        }
    }
}

}  // namespace

std::string_view device_monitor_type_name(DeviceMonitorType type) {
    return type == DeviceMonitorType::Microphone ? "Microphone" : "SystemAudio";
}

MonitoredDevice::MonitoredDevice(std::string device_name, DeviceMonitorType type)
    : name(std::move(device_name)), device_type(type) {
    const std::string lowered = lower(name);
    is_bluetooth = lowered.find("airpods") != std::string::npos ||
                   lowered.find("bluetooth") != std::string::npos ||
                   lowered.find("wireless") != std::string::npos;
}

DeviceMonitorChecks::DeviceMonitorChecks(std::vector<MonitoredDevice> devices)
    : m_devices(std::move(devices)) {}

std::vector<DeviceEvent> DeviceMonitorChecks::check(const std::vector<std::string>& listed,
                                                    std::string_view default_output) {
    std::vector<DeviceEvent> events;
    const std::size_t previous = m_previous_count.value_or(0);
    if (listed.size() != previous) {
        logging::debug(kModule, "Device list changed: {} -> {} devices", previous, listed.size());
        events.push_back({DeviceEvent::Kind::DeviceListChanged, {}, {}, {}});
    }
    m_previous_count = listed.size();

    if (!default_output.empty()) {
        const std::string name(default_output);
        if (!m_current_default) {
            m_current_default = name;
        } else if (name == *m_current_default) {
            m_pending_default.reset();
        } else if (m_pending_default != name) {
            logging::debug(kModule, "🔊 Default output change detected: '{}' (pending confirmation)",
                           name);
            m_pending_default = name;
        } else {
            logging::info(kModule, "🔊 Default output device changed to: '{}' (stable)", name);
            events.push_back({DeviceEvent::Kind::DefaultOutputChanged, {}, {}, name});
            m_current_default = name;
            m_pending_default.reset();
        }
    }

    for (auto& device : m_devices) {
        const bool present = std::find(listed.begin(), listed.end(), device.name) != listed.end();
        if (present) {
            if (device.missing_count > 0) {
                logging::info(kModule, "✅ Device '{}' reconnected after {} missing checks",
                              device.name, device.missing_count);
                events.push_back(
                    {DeviceEvent::Kind::DeviceReconnected, device.name, device.device_type, {}});
                device.missing_count = 0;
            }
            continue;
        }
        ++device.missing_count;
        logging::debug(kModule, "⚠️ Device '{}' missing for {} checks (threshold: {})",
                       device.name, device.missing_count, device.threshold());
        if (device.missing_count == device.threshold()) {
            logging::warn(kModule, "❌ Device '{}' ({}) disconnected!", device.name,
                          device_monitor_type_name(device.device_type));
            events.push_back(
                {DeviceEvent::Kind::DeviceDisconnected, device.name, device.device_type, {}});
        }
    }
    return events;
}

std::chrono::milliseconds DeviceMonitorChecks::next_interval(
    std::chrono::milliseconds present, std::chrono::milliseconds missing) const {
    const bool any_missing =
        std::any_of(m_devices.begin(), m_devices.end(),
                    [](const MonitoredDevice& d) { return d.missing_count > 0; });
    return any_missing ? missing : present;
}

Result<DeviceListing> list_devices_for_monitor() {
    auto snapshot = TRY(platform::pulse::SharedContext::instance().snapshot());
    DeviceListing listing;
    for (auto& device : devices::list_devices(snapshot)) listing.names.push_back(device.name);
    if (auto output = devices::default_output(snapshot)) listing.default_output = output->name;
    return listing;
}

AudioDeviceMonitor::AudioDeviceMonitor(runtime::Sender<DeviceEvent> sender, DeviceLister lister,
                                       Timing timing)
    : m_sender(std::move(sender)),
      m_lister(lister ? std::move(lister) : DeviceLister(list_devices_for_monitor)),
      m_timing(timing) {}

AudioDeviceMonitor::Created AudioDeviceMonitor::create(DeviceLister lister) {
    return create(std::move(lister), Timing{});
}

AudioDeviceMonitor::Created AudioDeviceMonitor::create(DeviceLister lister, Timing timing) {
    auto [sender, receiver] = runtime::channel<DeviceEvent>();
    std::unique_ptr<AudioDeviceMonitor> monitor(
        new AudioDeviceMonitor(std::move(sender), std::move(lister), timing));
    return {std::move(monitor), std::move(receiver)};
}

AudioDeviceMonitor::~AudioDeviceMonitor() {
    m_stop->store(true);
}

Result<void> AudioDeviceMonitor::start_monitoring(SharedDevice microphone, SharedDevice system) {
    if (m_started) {
        logging::warn(kModule, "Device monitor already running");
        return {};
    }
    std::vector<MonitoredDevice> devices;
    if (microphone) {
        devices.emplace_back(microphone->name, DeviceMonitorType::Microphone);
        logging::info(kModule, "🔍 Monitoring microphone: '{}' (Bluetooth: {})", microphone->name,
                      devices.back().is_bluetooth);
    }
    if (system) {
        devices.emplace_back(system->name, DeviceMonitorType::SystemAudio);
        logging::info(kModule, "🔍 Monitoring system audio: '{}' (Bluetooth: {})", system->name,
                      devices.back().is_bluetooth);
    }
    if (devices.empty()) return error("No devices to monitor");
    m_started = true;
    runtime::spawn(
        poll(DeviceMonitorChecks(std::move(devices)), *m_sender, m_lister, m_timing, m_stop));
    // The task holds the only sender from now on, so the channel closes when it ends.
    m_sender.reset();
    logging::info(kModule, "✅ Device monitor started");
    return {};
}

}  // namespace audio
