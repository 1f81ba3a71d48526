#include "audio/devices/discovery.h"

#include <gtest/gtest.h>

namespace audio::devices {
namespace {

using platform::pulse::ServerSnapshot;
using platform::pulse::SinkInfo;
using platform::pulse::SourceInfo;

SourceInfo source(std::uint32_t index, const char* name, const char* description,
                  std::optional<std::uint32_t> monitor_of = std::nullopt, const char* bus = "") {
    SourceInfo s;
    s.index = index;
    s.name = name;
    s.description = description;
    s.monitor_of_sink = monitor_of;
    s.bus = bus;
    return s;
}

SinkInfo sink(std::uint32_t index, const char* name, const char* description) {
    SinkInfo s;
    s.index = index;
    s.name = name;
    s.description = description;
    s.monitor_source_name = std::string(name) + ".monitor";
    s.spec = {platform::pulse::SampleFormat::S16, 44100, 2};
    return s;
}

ServerSnapshot machine() {
    ServerSnapshot snapshot;
    snapshot.sinks = {sink(0, "alsa_output.pci.analog", "Laptop Speakers"),
                      sink(1, "alsa_output.usb.headset", "USB Headset"),
                      sink(2, "alsa_output.hdmi", "HDMI Output"),
                      sink(3, "alsa_output.hdmi2", "HDMI Output")};
    snapshot.sources = {
        source(0, "alsa_output.pci.analog.monitor", "Monitor of Laptop Speakers", 0),
        source(1, "alsa_input.pci.analog", "Built-in Audio Analog Stereo", {}, "pci"),
        source(2, "alsa_input.usb.headset", "USB Headset", {}, "usb"),
        source(3, "alsa_input.usb.headset2", "USB Headset", {}, "usb")};
    snapshot.default_sink = "alsa_output.usb.headset";
    snapshot.default_source = "alsa_input.usb.headset";
    return snapshot;
}

TEST(DeviceDiscovery, ListsInputsThenOutputsWithSpeakersLastAndRepeatsNumbered) {
    const auto devices = list_devices(machine());
    std::vector<std::pair<std::string, DeviceType>> got;
    for (const auto& d : devices) got.emplace_back(d.name, d.device_type);
    const std::vector<std::pair<std::string, DeviceType>> expected = {
        {"Built-in Audio Analog Stereo", DeviceType::Input},
        {"USB Headset", DeviceType::Input},
        {"USB Headset (2)", DeviceType::Input},
        {"USB Headset", DeviceType::Output},
        {"HDMI Output", DeviceType::Output},
        {"HDMI Output (2)", DeviceType::Output},
        {"Laptop Speakers", DeviceType::Output},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(devices[0].bus, "pci");
    EXPECT_EQ(devices[2].server_name, "alsa_input.usb.headset2");
}

TEST(DeviceDiscovery, FromNameParsesTheDirectionSuffix) {
    struct Case {
        const char* text;
        const char* name;  // null: an error
        DeviceType type;
        const char* error;
    };
    const Case cases[] = {
        {"USB Headset (output)", "USB Headset", DeviceType::Output, nullptr},
        {"  Mic (INPUT)", "Mic", DeviceType::Input, nullptr},
        {"(input)", "", DeviceType::Input, nullptr},
        {"USB Headset", nullptr, DeviceType::Input,
         "Device type (input/output) not specified in the name"},
        {"   ", nullptr, DeviceType::Input, "Device name cannot be empty"},
        {"", nullptr, DeviceType::Input, "Device name cannot be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto device = audio_device_from_name(c.text);
        if (!c.name) {
            ASSERT_FALSE(device);
            EXPECT_EQ(device.error(), c.error);
            continue;
        }
        ASSERT_TRUE(device) << device.error();
        EXPECT_EQ(device->name, c.name);
        EXPECT_EQ(device->device_type, c.type);
    }
}

TEST(DeviceDiscovery, ConfigOpensAnOutputThroughItsMonitor) {
    const auto snapshot = machine();
    auto output = get_device_and_config({"HDMI Output (2)", DeviceType::Output, "", ""}, snapshot);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->source_name, "alsa_output.hdmi2.monitor");
    EXPECT_EQ(output->spec.rate, 44100u);

    auto input = get_device_and_config({"USB Headset (2)", DeviceType::Input, "", ""}, snapshot);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->source_name, "alsa_input.usb.headset2");

    auto missing = get_device_and_config({"Laptop Speakers", DeviceType::Input, "", ""}, snapshot);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Device not found: Laptop Speakers");
}

TEST(DeviceDiscovery, DefaultsAndAMonitorAsTheDefaultSource) {
    auto snapshot = machine();
    EXPECT_EQ(default_microphone(snapshot)->name, "USB Headset");
    EXPECT_EQ(default_output(snapshot)->name, "USB Headset");
    snapshot.default_source = "alsa_output.pci.analog.monitor";
    EXPECT_FALSE(default_microphone(snapshot)) << "a monitor is no microphone";
    snapshot.default_sink.clear();
    EXPECT_FALSE(default_output(snapshot));
}

TEST(DeviceDiscovery, BuiltinMicrophoneSkipsWirelessNames) {
    auto snapshot = machine();
    EXPECT_EQ(find_builtin_input_device(snapshot)->name, "Built-in Audio Analog Stereo");
    snapshot.sources[1].description = "Built-in Microphone Bluetooth bridge";
    EXPECT_FALSE(find_builtin_input_device(snapshot));
}

}  // namespace
}  // namespace audio::devices
