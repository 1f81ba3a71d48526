#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"
#include "runtime/sync.h"
#include "runtime/task.h"

// Memory and processor load of the machine, and whether batch transcription may go on.
namespace whisper_engine {

// One reading. JSON keys are the field names, in this order.
struct SystemResources {
    float memory_used_percent = 0.0f;
    float cpu_usage_percent = 0.0f;
    std::optional<float> cpu_temperature_celsius;  // never read on this platform
    uint64_t available_memory_mb = 0;
    uint64_t total_memory_mb = 0;
    uint64_t cpu_cores = 0;
};

// A verdict. JSON keys are the field names, in this order.
struct ResourceStatus {
    bool can_proceed = true;
    bool memory_ok = true;
    bool cpu_ok = true;
    bool temperature_ok = true;
    std::vector<std::string> warnings;

    // "Memory usage too high", "CPU temperature too high", "CPU usage too high", in that
    // order of precedence; empty when every limit holds.
    std::optional<std::string> get_primary_constraint() const;
};

// Floats that are not numbers are written as null.
nlohmann::ordered_json to_json(const SystemResources& resources);
nlohmann::ordered_json to_json(const ResourceStatus& status);

// Where readings come from: the text of /proc/meminfo and of /proc/stat.
struct SystemSource {
    std::function<std::string()> meminfo;
    std::function<std::string()> stat;
    static SystemSource proc();
};

// Memory totals and per-processor usage, judged against fixed limits. Readings change only on
// refresh: usage covers the time between the last two readings of /proc/stat.
// Thread-safety: any thread; the snapshot sits behind an async read-write lock.
class SystemMonitor {
public:
    explicit SystemMonitor(SystemSource source = SystemSource::proc());

    // Reads everything, waits 200 ms, and reads the processor times again.
    runtime::Task<void> refresh_system_info();
    runtime::Task<Result<SystemResources>> get_current_resources();
    runtime::Task<Result<ResourceStatus>> check_resource_constraints();
    // From 1 to 4: the memory that 70 % of the available memory gives at 512 MB a worker,
    // and no more than the processors.
    runtime::Task<Result<unsigned>> calculate_safe_worker_count();

    static constexpr uint64_t kWorkerMemoryMb = 512;
    static constexpr float kMaxMemoryUsagePercent = 70.0f;
    static constexpr float kMaxCpuUsagePercent = 80.0f;
    static constexpr float kMaxTemperatureCelsius = 85.0f;

private:
    struct CpuTimes {
        uint64_t busy = 0;
        uint64_t total = 0;
    };
    struct Snapshot {
        uint64_t total_bytes = 0;
        uint64_t used_bytes = 0;
        std::vector<CpuTimes> times;
        std::vector<float> usage;  // percent per processor
    };
    void read_memory(Snapshot& snapshot) const;
    void read_cpu(Snapshot& snapshot) const;

    const SystemSource m_source;
    runtime::AsyncRwLock m_lock{"system monitor"};
    Snapshot m_snapshot;  // guarded by m_lock
};

}  // namespace whisper_engine
