#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/hardware_profile.h"

namespace whisper_engine {

using audio::GpuType;
using audio::HardwareProfile;
using audio::PerformanceTier;
using audio::tier_name;

// The process-wide profile with its GPU facts cleared: this build decodes on the CPU.
HardwareProfile detect_hardware_profile();

// The tier table of the loader and the decoder.
struct TierSettings {
    std::optional<int> threads;
    int beam_size = 1;
    float temperature = 0.3f;
    bool use_gpu = false;
    bool flash_attention = false;
};
TierSettings tier_settings(const HardwareProfile& profile);

// The acceleration text of the load log line.
std::string_view acceleration_text(GpuType gpu, bool flash_attention);

}  // namespace whisper_engine
