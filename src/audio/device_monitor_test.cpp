#include "audio/device_monitor.h"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/timeout.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using Kind = DeviceEvent::Kind;

DeviceEvent list_changed() {
    return {Kind::DeviceListChanged, {}, {}, {}};
}
DeviceEvent default_changed(const char* name) {
    return {Kind::DefaultOutputChanged, {}, {}, name};
}
DeviceEvent gone(const char* name, DeviceMonitorType type) {
    return {Kind::DeviceDisconnected, name, type, {}};
}
DeviceEvent back(const char* name, DeviceMonitorType type) {
    return {Kind::DeviceReconnected, name, type, {}};
}

TEST(DeviceMonitorChecks, BluetoothNamesAndThresholds) {
    struct Case {
        const char* name;
        bool bluetooth;
    };
    for (const Case& c : {Case{"My AIRPODS", true}, Case{"Wireless Mic", true},
                          Case{"bluetooth headset", true}, Case{"USB Mic", false}}) {
        SCOPED_TRACE(c.name);
        MonitoredDevice device(c.name, DeviceMonitorType::Microphone);
        EXPECT_EQ(device.is_bluetooth, c.bluetooth);
        EXPECT_EQ(device.threshold(), c.bluetooth ? 3u : 2u);
    }
}

// Each step: the listed names and the default output, and the events expected from that check.
struct Step {
    std::vector<std::string> listed;
    std::string default_output;
    std::vector<DeviceEvent> expected;
};

void run_script(std::vector<MonitoredDevice> devices, const std::vector<Step>& steps) {
    DeviceMonitorChecks checks(std::move(devices));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "check " << i + 1);
        EXPECT_EQ(checks.check(steps[i].listed, steps[i].default_output), steps[i].expected);
    }
}

TEST(DeviceMonitorChecks, DefaultOutputNeedsTwoChecksInARow) {
    const std::vector<std::string> list{"Mic", "A", "B"};
    run_script({MonitoredDevice("Mic", DeviceMonitorType::Microphone)},
               {
                   {list, "A", {list_changed()}},  // the first check always reports the list
                   {list, "B", {}},
                   {list, "A", {}},  // A -> B -> A: nothing
                   {list, "B", {}},
                   {list, "B", {default_changed("B")}},
                   {list, "B", {}},
                   {list, "", {}},  // no default output: the step is skipped
                   {list, "B", {}},
               });
}

TEST(DeviceMonitorChecks, MissingDevicesAreReportedOnceAtTheirThreshold) {
    const auto mic = DeviceMonitorType::Microphone;
    const auto sys = DeviceMonitorType::SystemAudio;
    run_script({MonitoredDevice("USB Mic", mic), MonitoredDevice("Bluetooth Speaker", sys)},
               {
                   {{"USB Mic", "Bluetooth Speaker"}, "", {list_changed()}},
                   {{"Bluetooth Speaker"}, "", {list_changed()}},  // mic missing once
                   {{"USB Mic", "Bluetooth Speaker"}, "", {list_changed(), back("USB Mic", mic)}},
                   {{}, "", {list_changed()}},
                   {{}, "", {gone("USB Mic", mic)}},            // 2 misses
                   {{}, "", {gone("Bluetooth Speaker", sys)}},  // 3 misses
                   {{}, "", {}},                                // still missing: nothing more
                   {{"Bluetooth Speaker", "USB Mic"},
                    "",
                    {list_changed(), back("USB Mic", mic), back("Bluetooth Speaker", sys)}},
               });
}

TEST(DeviceMonitorChecks, IntervalShortensWhileADeviceIsMissing) {
    DeviceMonitorChecks checks({MonitoredDevice("Mic", DeviceMonitorType::Microphone)});
    (void)checks.check({"Mic"}, "");
    EXPECT_EQ(checks.next_interval(5000ms, 2000ms), 5000ms);
    (void)checks.check({}, "");
    EXPECT_EQ(checks.next_interval(5000ms, 2000ms), 2000ms);
}

runtime::Task<std::vector<DeviceEvent>> collect(runtime::Receiver<DeviceEvent>& receiver,
                                                std::size_t count) {
    std::vector<DeviceEvent> events;
    while (events.size() < count) {
        auto event = co_await receiver.recv();
        if (!event) break;
        events.push_back(std::move(*event));
    }
    co_return events;
}

TEST(AudioDeviceMonitor, PollsTheListerAndClosesItsChannelWhenDropped) {
    auto mic = std::make_shared<const devices::AudioDevice>(
        devices::AudioDevice{"Mic", devices::DeviceType::Input, "", ""});
    {
        auto [none, none_events] = AudioDeviceMonitor::create([] { return DeviceListing{}; });
        EXPECT_EQ(none->start_monitoring(nullptr, nullptr).error(), "No devices to monitor");
    }
    std::mutex mutex;
    std::deque<DeviceListing> script{{{"Mic"}, "A"}, {{}, "A"}, {{}, "A"}};
    auto lister = [&]() -> Result<DeviceListing> {
        std::lock_guard lock(mutex);
        if (script.empty()) return error("listing failed");
        auto next = script.front();
        script.pop_front();
        return next;
    };
    auto [monitor, receiver] = AudioDeviceMonitor::create(lister, {10ms, 10ms, 10ms});
    ASSERT_TRUE(monitor->start_monitoring(mic, nullptr));
    ASSERT_TRUE(monitor->start_monitoring(mic, nullptr)) << "a second start only warns";
    auto events = runtime::block_on(collect(receiver, 3));
    EXPECT_EQ(events, (std::vector<DeviceEvent>{list_changed(), list_changed(),
                                                gone("Mic", DeviceMonitorType::Microphone)}));
    monitor.reset();
    auto rest = runtime::block_on(runtime::with_timeout(2s, collect(receiver, 100)));
    ASSERT_TRUE(rest) << "the channel closes once the monitor is dropped";
    EXPECT_TRUE(rest->empty()) << "failed listings send nothing";
}

}  // namespace
}  // namespace audio
