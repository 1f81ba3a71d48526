#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// How a capture device is attached, which sizes the pipeline's buffers and tells the device
// monitor how patient to be. Thread-safety: pure functions.
namespace audio::devices {

enum class InputDeviceKind : std::uint8_t { Wired = 0, Bluetooth = 1, Unknown = 2 };

// "Wired", "Bluetooth" or "Unknown".
std::string_view input_device_kind_name(InputDeviceKind kind);

// The pair of buffer durations (ms) logged for a kind: Wired 20/50, Bluetooth 80/200,
// Unknown 80/180.
struct BufferTiming {
    unsigned first_ms;
    unsigned second_ms;
};
BufferTiming buffer_timing(InputDeviceKind kind);

// Classifies a device: first by its bus as the sound server reports it ("usb", "pci": Wired;
// "bluetooth": Bluetooth; `bus` empty or anything else falls through), then by name patterns,
// then by the latency of `buffer_size` frames at `sample_rate` (above 50 ms Bluetooth, below
// 20 ms Wired), else Unknown.
InputDeviceKind detect_input_device_kind(std::string_view name, std::uint32_t buffer_size,
                                         std::uint32_t sample_rate,
                                         std::optional<std::string_view> bus);

}  // namespace audio::devices
