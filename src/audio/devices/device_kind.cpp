/*
 * Classifies an input device as wired, Bluetooth or unknown and maps that kind to a pair of buffer
 * timings. Detection tries the sound server's bus first, then case-insensitive name patterns, then
 * the latency implied by buffer size and sample rate, and stops at the first step that decides.
 * Unknown comes back only when all three give no answer, and its timings differ from both known
 * kinds.
 */
#include "audio/devices/device_kind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "logging/log.h"

namespace audio::devices {
namespace {

constexpr std::string_view kModule = "device_detection";

// Lowers through unsigned char so bytes above 127, as in UTF-8 names, are valid input to tolower.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

struct NameTier {
    std::array<std::string_view, 8> patterns;
    // How many leading entries of patterns are in use; the rest are empty, and an empty pattern
    // would match every name because find returns 0 for it.
    std::size_t count;
    InputDeviceKind kind;
    int tier;  // 0 for the virtual devices
};

// Tiers are scanned in array order and the first match wins, so "Bluetooth Virtual Mic" is
// Bluetooth by the first tier before the virtual one is reached.
constexpr std::array<NameTier, 4> kNameTiers{{
    {{"airpods", "airpods pro", "airpods max", "bluetooth"}, 4, InputDeviceKind::Bluetooth, 1},
    {{"wh-1000xm", "quietcomfort", "freebuds", "galaxy buds", "surface headphones", "beats",
      "jabra", "plantronics"},
     8,
     InputDeviceKind::Bluetooth,
     2},
    {{"bt ", " bt", "wireless"}, 3, InputDeviceKind::Bluetooth, 3},
    {{"blackhole", "vb-audio", "virtual", "loopback", "monitor"}, 5, InputDeviceKind::Wired, 0},
}};

// Any bus other than usb, pci or bluetooth gives no answer, and the name is tried next.
std::optional<InputDeviceKind> by_bus(std::string_view name, std::string_view bus) {
    if (bus == "usb") {
        logging::info(kModule, "✅ [Linux] USB detected for '{}'", name);
        return InputDeviceKind::Wired;
    }
    if (bus == "pci") {
        logging::info(kModule, "✅ [Linux] Built-in detected for '{}'", name);
        return InputDeviceKind::Wired;
    }
    if (bus == "bluetooth") {
        logging::info(kModule, "✅ [Linux] Bluetooth detected for '{}'", name);
        return InputDeviceKind::Bluetooth;
    }
    logging::debug(kModule, "[Linux] Unknown bus for '{}': {}", name, bus);
    return std::nullopt;
}

std::optional<InputDeviceKind> by_name(std::string_view name) {
    const std::string lowered = lower(name);
    for (const auto& tier : kNameTiers) {
        for (std::size_t i = 0; i < tier.count; ++i) {
            const std::string_view pattern = tier.patterns[i];
            if (lowered.find(pattern) == std::string::npos) continue;
            if (tier.tier == 0)
                logging::info(kModule,
                              "🔌 Virtual audio device detected: '{}' (pattern: '{}') - treating "
                              "as Wired",
                              name, pattern);
            else if (tier.tier == 3)
                logging::warn(
                    kModule,
                    "⚠️ Tier 3 Bluetooth pattern matched: '{}' (pattern: '{}') - lower "
                    "confidence",
                    name, pattern);
            else
                logging::info(kModule, "🎧 Tier {} Bluetooth pattern matched: '{}' (pattern: '{}')",
                              tier.tier, name, pattern);
            return tier.kind;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view input_device_kind_name(InputDeviceKind kind) {
    switch (kind) {
        case InputDeviceKind::Wired:
            return "Wired";
        case InputDeviceKind::Bluetooth:
            return "Bluetooth";
        case InputDeviceKind::Unknown:
            break;
    }
    return "Unknown";
}

BufferTiming buffer_timing(InputDeviceKind kind) {
    switch (kind) {
        case InputDeviceKind::Wired:
            return {20, 50};
        case InputDeviceKind::Bluetooth:
            return {80, 200};
        case InputDeviceKind::Unknown:
            break;
    }
    // Unknown, and any value outside the enum, gets its own pair.
    return {80, 180};
}

InputDeviceKind detect_input_device_kind(std::string_view name, std::uint32_t buffer_size,
                                         std::uint32_t sample_rate,
                                         std::optional<std::string_view> bus) {
    logging::info(kModule, "🔍 Detecting device type for: '{}'", name);
    // An empty bus counts as absent and goes straight to the name.
    if (bus && !bus->empty()) {
        if (auto kind = by_bus(name, *bus)) return *kind;
    }
    if (auto kind = by_name(name)) return *kind;
    // A zero buffer size or rate skips the latency test, which would otherwise divide by zero.
    if (buffer_size != 0 && sample_rate != 0) {
        // For example, 4096 frames at 48000 Hz is 85.3 ms, above 50, so Bluetooth; 512 frames is
        // 10.7 ms, so Wired; 1024 frames is 21.3 ms, which falls through to Unknown.
        const double latency_ms =
            static_cast<double>(buffer_size) / static_cast<double>(sample_rate) * 1000.0;
        if (latency_ms > 50.0) {
            logging::warn(kModule, "⚠️ High buffer latency {:.2}ms ({} frames at {} Hz)",
                          latency_ms, buffer_size, sample_rate);
            logging::warn(kModule, "   Treating as Bluetooth device (buffer size heuristic)");
            return InputDeviceKind::Bluetooth;
        }
        if (latency_ms < 20.0) {
            logging::debug(kModule, "Buffer latency {:.2}ms: likely wired", latency_ms);
            return InputDeviceKind::Wired;
        }
        logging::debug(kModule, "Buffer latency {:.2}ms is ambiguous", latency_ms);
    }
    logging::warn(kModule,
                  "⚠️ Could not determine device type for '{}', using conservative "
                  "(Bluetooth-like) settings",
                  name);
    return InputDeviceKind::Unknown;
}

}  // namespace audio::devices
