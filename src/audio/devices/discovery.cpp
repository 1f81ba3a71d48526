#include "audio/devices/discovery.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>

#include <fmt/format.h>

#include "audio/devices/device_kind.h"
#include "logging/log.h"
#include "platform/pulse/shared_context.h"

namespace audio::devices {
namespace {

using platform::pulse::ServerSnapshot;

constexpr std::string_view kModule = "devices";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Descriptions made unique in order: "X", "X (2)", "X (3)"….
class UniqueNames {
public:
    std::string next(const std::string& description, const std::string& fallback) {
        const std::string base = description.empty() ? fallback : description;
        const int count = ++m_seen[base];
        return count == 1 ? base : fmt::format("{} ({})", base, count);
    }

private:
    std::map<std::string, int> m_seen;
};

std::vector<AudioDevice> inputs(const ServerSnapshot& snapshot) {
    std::vector<AudioDevice> out;
    UniqueNames names;
    for (const auto& source : snapshot.sources) {
        if (source.monitor_of_sink) continue;
        out.push_back({names.next(source.description, source.name), DeviceType::Input, source.name,
                       source.bus});
    }
    return out;
}

std::vector<AudioDevice> outputs(const ServerSnapshot& snapshot) {
    std::vector<AudioDevice> out;
    UniqueNames names;
    for (const auto& sink : snapshot.sinks)
        out.push_back(
            {names.next(sink.description, sink.name), DeviceType::Output, sink.name, sink.bus});
    return out;
}

std::optional<AudioDevice> by_server_name(const std::vector<AudioDevice>& devices,
                                          std::string_view server_name) {
    for (const auto& d : devices)
        if (d.server_name == server_name) return d;
    return std::nullopt;
}

}  // namespace

std::vector<AudioDevice> list_devices(const ServerSnapshot& snapshot) {
    std::vector<AudioDevice> list = inputs(snapshot);
    std::vector<AudioDevice> rest;
    for (auto& output : outputs(snapshot)) {
        if (lower(output.name).find("speakers") == std::string::npos)
            list.push_back(std::move(output));
        else
            rest.push_back(std::move(output));
    }
    for (auto& output : rest) {
        const bool listed = std::any_of(
            list.begin(), list.end(), [&](const AudioDevice& d) { return d.name == output.name; });
        if (!listed) list.push_back(std::move(output));
    }
    return list;
}

Result<std::vector<AudioDevice>> list_audio_devices() {
    auto snapshot = TRY(platform::pulse::SharedContext::instance().snapshot());
    return list_devices(snapshot);
}

Result<AudioDevice> audio_device_from_name(std::string_view text) {
    if (trim(text).empty()) return error("Device name cannot be empty");
    const std::string lowered = lower(text);
    struct Suffix {
        std::string_view text;
        DeviceType type;
    };
    for (const Suffix suffix :
         {Suffix{"(input)", DeviceType::Input}, Suffix{"(output)", DeviceType::Output}}) {
        if (lowered.size() >= suffix.text.size() &&
            lowered.compare(lowered.size() - suffix.text.size(), suffix.text.size(), suffix.text) ==
                0) {
            const auto name = trim(text.substr(0, text.size() - suffix.text.size()));
            return AudioDevice{std::string(name), suffix.type, "", ""};
        }
    }
    return error("Device type (input/output) not specified in the name");
}

Result<DeviceConfig> get_device_and_config(const AudioDevice& device,
                                           const ServerSnapshot& snapshot) {
    const auto candidates =
        device.device_type == DeviceType::Input ? inputs(snapshot) : outputs(snapshot);
    std::optional<AudioDevice> found;
    for (const auto& candidate : candidates)
        if (candidate.name == device.name) {
            found = candidate;
            break;
        }
    if (!found && !device.server_name.empty())
        found = by_server_name(candidates, device.server_name);
    if (!found) return error(fmt::format("Device not found: {}", device.name));
    if (found->device_type == DeviceType::Input) {
        const auto* source = snapshot.find_source(found->server_name);
        return DeviceConfig{*found, source->name, source->spec};
    }
    const auto* sink = snapshot.find_sink(found->server_name);
    return DeviceConfig{*found, sink->monitor_source_name, sink->spec};
}

Result<DeviceConfig> get_device_and_config(const AudioDevice& device) {
    auto snapshot = TRY(platform::pulse::SharedContext::instance().snapshot());
    return get_device_and_config(device, snapshot);
}

std::optional<AudioDevice> default_microphone(const ServerSnapshot& snapshot) {
    if (snapshot.default_source.empty()) return std::nullopt;
    // A monitor as the default source hears the speakers, not a person: no microphone.
    return by_server_name(inputs(snapshot), snapshot.default_source);
}

std::optional<AudioDevice> default_output(const ServerSnapshot& snapshot) {
    if (snapshot.default_sink.empty()) return std::nullopt;
    return by_server_name(outputs(snapshot), snapshot.default_sink);
}

std::optional<AudioDevice> find_builtin_input_device(const ServerSnapshot& snapshot) {
    static constexpr std::array<std::string_view, 8> kPatterns{
        "macbook",  "built-in microphone", "internal microphone", "microphone array", "realtek",
        "conexant", "hda intel",           "built-in audio"};
    for (const auto& device : inputs(snapshot)) {
        const std::string name = lower(device.name);
        const bool wireless = name.find("bluetooth") != std::string::npos ||
                              name.find("airpods") != std::string::npos ||
                              name.find("wireless") != std::string::npos;
        if (wireless) continue;
        for (auto pattern : kPatterns) {
            if (name.find(pattern) == std::string::npos) continue;
            logging::info(kModule, "🎤 Found built-in microphone: '{}'", device.name);
            return device;
        }
    }
    logging::warn(kModule, "⚠️ No built-in microphone found (searched {} patterns)",
                  kPatterns.size());
    return std::nullopt;
}

Result<std::pair<std::optional<AudioDevice>, std::optional<AudioDevice>>>
get_safe_recording_devices() {
    logging::info(kModule, "🔍 [Linux] Selecting recording devices with Bluetooth detection...");
    auto snapshot = TRY(platform::pulse::SharedContext::instance().snapshot());
    std::optional<AudioDevice> mic = default_microphone(snapshot);
    std::optional<AudioDevice> speaker = default_output(snapshot);
    if (!mic) {
        logging::warn(kModule, "⚠️ No default microphone found");
    } else {
        const auto kind = detect_input_device_kind(mic->name, 512, 48000, mic->bus);
        if (kind == InputDeviceKind::Bluetooth) {
            logging::warn(kModule, "🎧 Bluetooth microphone detected: '{}'", mic->name);
            if (auto builtin = find_builtin_input_device(snapshot)) {
                logging::info(kModule, "→ ✅ Overriding to stable built-in microphone: '{}'",
                              builtin->name);
                mic = std::move(builtin);
            } else {
                logging::warn(kModule,
                              "→ ⚠️ No built-in microphone found - using Bluetooth anyway");
            }
        } else {
            logging::info(kModule, "✅ Using wired/built-in microphone: '{}' (device type: {})",
                          mic->name, input_device_kind_name(kind));
        }
    }
    if (!speaker) {
        logging::warn(kModule,
                      "⚠️ No default speaker found - system audio will not be recorded");
    } else {
        const auto kind = detect_input_device_kind(speaker->name, 512, 48000, speaker->bus);
        if (kind == InputDeviceKind::Bluetooth)
            logging::warn(kModule, "🔊 Bluetooth speaker detected: '{}'", speaker->name);
        else
            logging::info(kModule, "✅ Using wired/built-in speaker: '{}' (device type: {})",
                          speaker->name, input_device_kind_name(kind));
    }
    logging::info(kModule, "📋 [Linux] Recording device selection complete: mic={}, system={}",
                  mic ? mic->name : "none", speaker ? speaker->name : "none");
    if (!mic && !speaker)
        logging::warn(kModule, "❌ No recording devices available - cannot start recording");
    return std::make_pair(std::move(mic), std::move(speaker));
}

}  // namespace audio::devices
