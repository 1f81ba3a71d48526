/*
 * Builds the machine profile used to choose decoding settings. available_parallelism counts the
 * CPUs in the affinity mask and lowers that to a cgroup v2 quota, and HardwareProfile::from turns
 * that count and a MEMORY_GB string into cores, memory and tier. GPU fields are always set to
 * Metal with acceleration on. hardware_profile runs detection once, logs it and returns the same
 * object afterwards.
 */
#include "audio/hardware_profile.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include "logging/log.h"

namespace audio {
namespace {

// One leading '+' is dropped; "+16" gives 16, while "++16", "-1", "16GB" and "256" give none,
// which from turns into 8.
std::optional<uint8_t> parse_memory(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
    return static_cast<uint8_t>(value);
}

// Names used by debug_string; a value outside the enum prints as "None".
std::string_view name(GpuType type) {
    switch (type) {
        case GpuType::None:
            return "None";
        case GpuType::Metal:
            return "Metal";
        case GpuType::Cuda:
            return "Cuda";
        case GpuType::Vulkan:
            return "Vulkan";
        case GpuType::OpenCL:
            return "OpenCL";
    }
    return "None";
}

// The cgroup v2 quota of this process's group, in whole CPUs rounded up; none when unlimited.
std::optional<uint64_t> cgroup_cpu_limit() {
    // Lines read "hierarchy:controllers:path" and the cgroup v2 entry starts with "0::"; when
    // there is no such entry the path stays empty and there is no limit.
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cgroup, line)) {
        if (line.starts_with("0::")) path = line.substr(3);
    }
    if (path.empty()) return std::nullopt;
    std::ifstream max_file("/sys/fs/cgroup" + path + "/cpu.max");
    std::string quota;
    uint64_t period = 0;
    // cpu.max holds "quota period", such as "150000 100000", or "max" when unlimited; a zero
    // period would divide by zero.
    if (!(max_file >> quota >> period) || quota == "max" || period == 0) return std::nullopt;
    uint64_t q = 0;
    const auto [end, ec] = std::from_chars(quota.data(), quota.data() + quota.size(), q);
    if (ec != std::errc() || q == 0) return std::nullopt;
    // Rounds up: 150000 over 100000 gives (150000 + 99999) / 100000 = 2, and 50000 gives 1.
    return std::max<uint64_t>(1, (q + period - 1) / period);
}

}  // namespace

std::optional<uint64_t> available_parallelism() {
    std::optional<uint64_t> count;
    cpu_set_t set;
    CPU_ZERO(&set);
    // When affinity cannot be read, count stays empty and only the cgroup limit decides.
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<uint64_t>(CPU_COUNT(&set));
    if (auto limit = cgroup_cpu_limit()) count = count ? std::min(*count, *limit) : *limit;
    // A count of zero is reported as unknown rather than as no CPUs.
    if (count && *count == 0) return std::nullopt;
    return count;
}

HardwareProfile HardwareProfile::from(std::optional<uint64_t> parallelism,
                                      std::optional<std::string_view> memory_gb) {
    HardwareProfile profile;
    // 300 threads become 255, and an unknown count becomes 4.
    profile.cpu_cores =
        parallelism ? static_cast<uint8_t>(std::min<uint64_t>(*parallelism, 255)) : 4;
    profile.memory_gb = memory_gb ? parse_memory(*memory_gb).value_or(8) : 8;
    profile.gpu_type = GpuType::Metal;
    profile.has_gpu_acceleration = true;
    // Both thresholds are needed: 16 GB with 4 cores stays High, and Low or Medium is never chosen
    // here.
    profile.performance_tier = profile.memory_gb >= 16 && profile.cpu_cores >= 8
                                   ? PerformanceTier::Ultra
                                   : PerformanceTier::High;
    return profile;
}

HardwareProfile HardwareProfile::detect_hardware() {
    const char* memory = std::getenv("MEMORY_GB");
    return from(available_parallelism(),
                memory ? std::optional<std::string_view>(memory) : std::nullopt);
}

std::string HardwareProfile::debug_string() const {
    return fmt::format(
        "HardwareProfile {{ cpu_cores: {}, has_gpu_acceleration: {}, gpu_type: {}, memory_gb: {}, "
        "performance_tier: {} }}",
        cpu_cores, has_gpu_acceleration, name(gpu_type), memory_gb, tier_name(performance_tier));
}

const HardwareProfile& hardware_profile() {
    // The function-local static runs detection and the log line once; later MEMORY_GB changes are
    // not seen.
    static const HardwareProfile profile = [] {
        auto detected = HardwareProfile::detect_hardware();
        logging::info("audio", "Detected hardware profile: {}", detected.debug_string());
        return detected;
    }();
    return profile;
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
    return "Low";
}

}  // namespace audio
