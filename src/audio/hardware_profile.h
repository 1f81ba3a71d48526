#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace audio {

enum class GpuType { None, Metal, Cuda, Vulkan, OpenCL };
// Readers index per-tier tables by this order.
enum class PerformanceTier { Low, Medium, High, Ultra };

// The variant name ("Low", ...); "Low" for a value outside the four.
std::string_view tier_name(PerformanceTier tier);

// A once-per-process description of the machine for choosing decoding settings.
struct HardwareProfile {
    uint8_t cpu_cores = 4;
    bool has_gpu_acceleration = true;
    GpuType gpu_type = GpuType::Metal;
    uint8_t memory_gb = 8;
    PerformanceTier performance_tier = PerformanceTier::High;

    // Reads the threads this process may use (affinity mask and cgroup CPU quota) and the
    // MEMORY_GB environment variable. Cannot fail.
    static HardwareProfile detect_hardware();
    // The profile for a thread count (none when unknown) and a MEMORY_GB value (none when
    // unset): cores capped at 255 (4 when unknown), memory 8 unless the value is a whole
    // number 0..255 with an optional "+", tier Ultra with 16 GB and 8 threads, else High.
    static HardwareProfile from(std::optional<uint64_t> parallelism,
                                std::optional<std::string_view> memory_gb);

    // "HardwareProfile { cpu_cores: 8, has_gpu_acceleration: true, gpu_type: Metal, ... }".
    std::string debug_string() const;
};

// The process-wide profile, detected on first use (concurrent first readers wait for the one
// detection) and fixed afterwards.
const HardwareProfile& hardware_profile();

// The threads this process may run in parallel: its CPU affinity, limited by a cgroup v2
// cpu.max quota; none when neither can be read.
std::optional<uint64_t> available_parallelism();

}  // namespace audio
