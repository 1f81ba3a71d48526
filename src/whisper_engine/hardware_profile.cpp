#include "whisper_engine/hardware_profile.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

namespace whisper_engine {

HardwareProfile detect_hardware_profile() {
    HardwareProfile p;
    const unsigned threads = std::thread::hardware_concurrency();
    p.cpu_cores = threads == 0 ? 4 : static_cast<uint8_t>(std::min(threads, 255u));
    p.memory_gb = 8;
    if (const char* text = std::getenv("MEMORY_GB")) {
        std::string_view s(text);
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        uint8_t value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) p.memory_gb = value;
    }
    p.has_gpu_acceleration = false;
    p.gpu_type = GpuType::None;
    p.performance_tier =
        p.memory_gb < 16 || p.cpu_cores < 8 ? PerformanceTier::High : PerformanceTier::Ultra;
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

std::string_view tier_name(PerformanceTier tier) {
    switch (tier) {
        case PerformanceTier::Low:
            return "Low";
        case PerformanceTier::Medium:
            return "Medium";
        case PerformanceTier::High:
            return "High";
        case PerformanceTier::Ultra:
            return "Ultra";
    }
    return "";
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
