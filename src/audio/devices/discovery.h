#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/devices/audio_device.h"
#include "platform/pulse/server_info.h"
#include "result.h"

// The machine's capture devices as the user sees them, from the sound server's snapshot.
// Inputs are sources that are not monitors; outputs are sinks (recorded through their
// monitor). Names are the descriptions, a repeat within a direction getting " (2)", " (3)"….
// Thread-safety: any thread.
namespace audio::devices {

// Inputs in server order, then outputs whose names lack "speakers", then the remaining
// outputs.
std::vector<AudioDevice> list_devices(const platform::pulse::ServerSnapshot& snapshot);
// The same from the shared connection. Errors: the connection's.
[[nodiscard]] Result<std::vector<AudioDevice>> list_audio_devices();

// Parses "<name> (input)" or "<name> (output)", suffix in any case.
// Errors: "Device name cannot be empty", "Device type (input/output) not specified in the name".
[[nodiscard]] Result<AudioDevice> audio_device_from_name(std::string_view text);

// What a capture stream opens for a device: the server's source (a sink's monitor for an
// output) and its format.
struct DeviceConfig {
    AudioDevice device;  // with its server name and bus filled in
    std::string source_name;
    platform::pulse::SampleSpec spec;
};
// Finds the device by its name among the inputs or outputs (or by its server name).
// Errors: "Device not found: {name}".
[[nodiscard]] Result<DeviceConfig> get_device_and_config(
    const AudioDevice& device, const platform::pulse::ServerSnapshot& snapshot);
[[nodiscard]] Result<DeviceConfig> get_device_and_config(const AudioDevice& device);

// The default source as an input; none when there is none or it is a monitor.
std::optional<AudioDevice> default_microphone(const platform::pulse::ServerSnapshot& snapshot);
// The default sink as an output; none when there is none.
std::optional<AudioDevice> default_output(const platform::pulse::ServerSnapshot& snapshot);

// The first input whose name looks built-in (and not wireless); none with a warning.
std::optional<AudioDevice> find_builtin_input_device(
    const platform::pulse::ServerSnapshot& snapshot);
// The default microphone (a Bluetooth one replaced by a built-in one when there is one) and
// the default output, each optional.
[[nodiscard]] Result<std::pair<std::optional<AudioDevice>, std::optional<AudioDevice>>>
get_safe_recording_devices();

}  // namespace audio::devices
