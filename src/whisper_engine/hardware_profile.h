#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace whisper_engine {

enum class PerformanceTier { Low, Medium, High, Ultra };
enum class GpuType { None, Metal, Cuda, Vulkan, OpenCL };

// What the engine reads of the machine's hardware profile.
struct HardwareProfile {
    uint8_t cpu_cores = 4;
    bool has_gpu_acceleration = false;
    GpuType gpu_type = GpuType::None;
    PerformanceTier performance_tier = PerformanceTier::High;
    uint32_t memory_gb = 8;
};

// This machine: hardware threads (at most 255, 4 when unknown), MEMORY_GB (else 8), no GPU
// (this build decodes on the CPU), tier High below 16 GB or 8 threads, else Ultra.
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

std::string_view tier_name(PerformanceTier tier);
// The acceleration text of the load log line.
std::string_view acceleration_text(GpuType gpu, bool flash_attention);

}  // namespace whisper_engine
