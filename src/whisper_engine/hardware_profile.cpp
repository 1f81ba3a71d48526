#include "whisper_engine/hardware_profile.h"

#include <algorithm>

namespace whisper_engine {

HardwareProfile detect_hardware_profile() {
    HardwareProfile p = audio::hardware_profile();
    p.has_gpu_acceleration = false;
    p.gpu_type = GpuType::None;
    return p;
}

TierSettings tier_settings(const HardwareProfile& p) {
    TierSettings s;
    const int cores = p.cpu_cores;
    switch (p.performance_tier) {
        case PerformanceTier::Low:
            s = {2, 1, 0.4f, false, false};
            break;
        case PerformanceTier::Medium:
            s = {std::min(cores, 4), 2, 0.3f, p.has_gpu_acceleration, false};
            break;
        case PerformanceTier::High:
            s = {std::min(cores, 6), 3, 0.2f, p.has_gpu_acceleration, false};
            break;
        case PerformanceTier::Ultra:
            s = {std::min(cores, 8), 5, 0.1f, p.has_gpu_acceleration, false};
            break;
    }
    const bool strong =
        p.performance_tier == PerformanceTier::High || p.performance_tier == PerformanceTier::Ultra;
    s.flash_attention = strong && (p.gpu_type == GpuType::Metal || p.gpu_type == GpuType::Cuda);
    return s;
}

std::string_view acceleration_text(GpuType gpu, bool flash) {
    switch (gpu) {
        case GpuType::None:
            return "CPU processing only";
        case GpuType::Metal:
            return flash ? "Metal GPU with Flash Attention (Ultra-Fast)" : "Metal GPU acceleration";
        case GpuType::Cuda:
            return flash ? "CUDA GPU with Flash Attention (Ultra-Fast)" : "CUDA GPU acceleration";
        case GpuType::Vulkan:
            return "Vulkan GPU acceleration";
        case GpuType::OpenCL:
            return "OpenCL GPU acceleration";
    }
    return "";
}

}  // namespace whisper_engine
