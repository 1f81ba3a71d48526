#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// What the machine and this process look like, read from /proc and statvfs. Nothing is cached.
// Thread-safety: any thread; the readers block briefly on file reads.
namespace sys {

struct SystemDiagnostics {
    std::optional<std::string> os_name;     // the kernel's name ("Linux")
    std::optional<std::string> os_version;  // the distribution's VERSION_ID, when known
    std::string arch;                       // the architecture this build targets
    std::string cpu_brand;                  // first "model name" of /proc/cpuinfo
    uint32_t cpu_cores = 0;                 // logical processors listed
    uint64_t total_ram_mb = 0;              // MemTotal in whole MiB
};
nlohmann::ordered_json to_json(const SystemDiagnostics& diagnostics);
SystemDiagnostics read_system_diagnostics();

// One process as two samples see it.
struct ProcessSample {
    int pid = 0;
    int parent = 0;
    uint64_t cpu_ticks = 0;  // user + system clock ticks
    uint64_t rss_bytes = 0;
};
// Every process of /proc now.
std::map<int, ProcessSample> sample_processes();

struct ProcessStats {
    float app_cpu_pct = 0;
    uint64_t app_rss_mb = 0;
    float children_cpu_pct = 0;
    uint64_t children_rss_mb = 0;
};
nlohmann::ordered_json to_json(const ProcessStats& stats);
// CPU over the interval between the samples, in percent of one core; memory from `after`.
// A process missing from `before` counts with no CPU use.
ProcessStats compute_process_stats(int self, const std::map<int, ProcessSample>& before,
                                   const std::map<int, ProcessSample>& after,
                                   double interval_seconds, long ticks_per_second);

// A mounted file system as /proc/self/mounts lists it.
struct Mount {
    std::string mount_point;
};
std::vector<Mount> read_mounts();
// The mount that holds `path`: the longest mount point that is a whole-component prefix of
// it (the last one listed among equals: it hides the earlier ones). Empty when none.
std::optional<Mount> mount_holding(const std::vector<Mount>& mounts,
                                   const std::filesystem::path& path);
// Free bytes for an unprivileged user on the file system holding the temporary folder.
// Errors: "Could not determine available disk space".
[[nodiscard]] Result<uint64_t> available_disk_space();

}  // namespace sys
