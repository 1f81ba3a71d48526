#include "audio/devices/device_kind.h"

#include <gtest/gtest.h>

namespace audio::devices {
namespace {

TEST(InputDeviceKind, DetectRulesInOrder) {
    struct Case {
        const char* name;
        std::uint32_t buffer;
        std::uint32_t rate;
        std::optional<std::string_view> bus;
        InputDeviceKind expected;
    };
    using K = InputDeviceKind;
    const Case cases[] = {
        // The bus decides before the name.
        {"Jabra Evolve", 512, 48000, "usb", K::Wired},
        {"Built-in Audio Analog Stereo", 0, 0, "pci", K::Wired},
        {"Desk Headset", 0, 0, "bluetooth", K::Bluetooth},
        // An unknown bus falls through to the names.
        {"Jabra Evolve", 512, 48000, "firewire", K::Bluetooth},
        {"My AirPods Pro", 0, 0, std::nullopt, K::Bluetooth},
        {"Wireless Virtual Cable", 0, 0, std::nullopt, K::Bluetooth},  // tier 3 before virtual
        {"Monitor of Speakers", 0, 0, "", K::Wired},
        {"BlackHole 2ch", 0, 0, std::nullopt, K::Wired},
        // Latency: 10.67 ms wired, 32 ms undecided, 64 ms Bluetooth, exact bounds undecided.
        {"USB Audio", 512, 48000, std::nullopt, K::Wired},
        {"USB Audio", 512, 16000, std::nullopt, K::Unknown},
        {"USB Audio", 512, 8000, std::nullopt, K::Bluetooth},
        {"USB Audio", 800, 16000, std::nullopt, K::Unknown},
        {"USB Audio", 320, 16000, std::nullopt, K::Unknown},
        {"USB Audio", 0, 48000, std::nullopt, K::Unknown},
        {"USB Audio", 512, 0, std::nullopt, K::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.buffer << "@" << c.rate);
        EXPECT_EQ(detect_input_device_kind(c.name, c.buffer, c.rate, c.bus), c.expected);
    }
}

}  // namespace
}  // namespace audio::devices
