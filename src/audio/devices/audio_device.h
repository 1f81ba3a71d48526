#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A capture device as the rest of the system sees it: the name the user reads and its
// direction. Shared read-only (std::shared_ptr<const AudioDevice>) once made.
namespace audio::devices {

// The direction of a device; not the recording chunk's channel (audio::DeviceType).
enum class DeviceType : std::uint8_t { Input = 0, Output = 1 };

// "Input" or "Output".
constexpr std::string_view device_type_name(DeviceType type) {
    return type == DeviceType::Input ? "Input" : "Output";
}

struct AudioDevice {
    std::string name;  // the description the user sees, made unique with " (2)", " (3)"…
    DeviceType device_type = DeviceType::Input;
    // The sound server's own name of the source or sink; empty for a device made from a
    // name alone (it is looked up when a stream opens).
    std::string server_name;
    // The server's "device.bus" ("usb", "pci", "bluetooth"…); empty when unknown.
    std::string bus;
};

}  // namespace audio::devices

namespace audio {
using SharedDevice = std::shared_ptr<const devices::AudioDevice>;
}  // namespace audio
