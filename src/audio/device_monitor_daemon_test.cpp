#include "audio/device_monitor.h"

#include <gtest/gtest.h>

#include "platform/pulse/test_daemon.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "testing/test_paths.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using namespace platform::pulse::testing_support;
using Kind = DeviceEvent::Kind;

// The next event of `kind`, skipping others; empty after 10 s.
std::optional<DeviceEvent> next_of(runtime::Receiver<DeviceEvent>& receiver, Kind kind) {
    auto wait = [](runtime::Receiver<DeviceEvent>& r,
                   Kind k) -> runtime::Task<std::optional<DeviceEvent>> {
        while (auto event = co_await r.recv())
            if (event->kind == k) co_return event;
        co_return std::nullopt;
    };
    auto got = runtime::block_on(runtime::with_timeout(10s, wait(receiver, kind)));
    return got ? *got : std::nullopt;
}

TEST(AudioDeviceMonitorDaemon, ServerChangesBecomeMonitorEvents) {
    REQUIRE_TEST_DAEMON();
    ::testing_support::TempDir dir;
    const std::string usb = (dir.path() / "usb").string();
    const std::string bt = (dir.path() / "bt").string();
    const std::string extra = (dir.path() / "extra").string();
    auto load_mic = [](const char* source, const char* description, const std::string& file) {
        return run(
            fmt::format("pactl load-module module-remap-source source_name={} "
                        "master=mic_feed.monitor source_properties=device.description={} "
                        "> '{}'",
                        source, description, file));
    };
    auto unload = [](const std::string& file) {
        return run(fmt::format("pactl unload-module \"$(cat '{}')\"", file));
    };
    ASSERT_TRUE(load_mic("watched_usb", "USB_Mic", usb));
    ASSERT_TRUE(load_mic("watched_bt", "Bluetooth_Headset", bt));
    ASSERT_TRUE(wait_for_source("USB_Mic") && wait_for_source("Bluetooth_Headset"));

    auto [monitor, events] = AudioDeviceMonitor::create({}, {100ms, 300ms, 100ms});
    auto device = [](const char* name) {
        return std::make_shared<const devices::AudioDevice>(
            devices::AudioDevice{name, devices::DeviceType::Input, "", ""});
    };
    ASSERT_TRUE(monitor->start_monitoring(device("USB_Mic"), device("Bluetooth_Headset")));
    ASSERT_TRUE(next_of(events, Kind::DeviceListChanged)) << "the first check";

    ASSERT_TRUE(
        run(fmt::format("pactl load-module module-null-sink sink_name=extra > '{}'", extra)));
    EXPECT_TRUE(next_of(events, Kind::DeviceListChanged));

    ASSERT_TRUE(run("pactl set-default-sink headphones"));
    auto changed = next_of(events, Kind::DefaultOutputChanged);
    ASSERT_TRUE(run("pactl set-default-sink speakers"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->new_device_name, "Headphones");

    ASSERT_TRUE(unload(usb));
    ASSERT_TRUE(unload(bt));
    auto first = next_of(events, Kind::DeviceDisconnected);
    auto second = next_of(events, Kind::DeviceDisconnected);
    ASSERT_TRUE(first && second);
    // The Bluetooth one waits a third check.
    EXPECT_EQ(first->device_name, "USB_Mic");
    EXPECT_EQ(first->device_type, DeviceMonitorType::Microphone);
    EXPECT_EQ(second->device_name, "Bluetooth_Headset");
    EXPECT_EQ(second->device_type, DeviceMonitorType::SystemAudio);

    ASSERT_TRUE(load_mic("watched_usb", "USB_Mic", usb));
    auto back = next_of(events, Kind::DeviceReconnected);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->device_name, "USB_Mic");
    EXPECT_TRUE(unload(usb) && unload(extra));
}

}  // namespace
}  // namespace audio
