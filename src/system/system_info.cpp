#include "system/system_info.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "utils/text.h"

namespace sys {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Octal escapes (\040 for a blank) of /proc/self/mounts.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            auto [end, ec] = std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
            if (ec == std::errc() && end == field.data() + i + 4) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::optional<ProcessSample> read_process(int pid, long page_size) {
    auto base = std::filesystem::path("/proc") / std::to_string(pid);
    std::string stat = read_text(base / "stat");
    // The command name is in parentheses and may hold blanks: fields start after the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    ProcessSample sample;
    sample.pid = pid;
    fields >> state >> sample.parent;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    uint64_t user = 0, system = 0;
    fields >> user >> system;
    if (!fields) return std::nullopt;
    sample.cpu_ticks = user + system;
    std::istringstream statm(read_text(base / "statm"));
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    sample.rss_bytes = resident * static_cast<uint64_t>(page_size);
    return sample;
}

}  // namespace

nlohmann::ordered_json to_json(const SystemDiagnostics& d) {
    nlohmann::ordered_json out;
    out["os_name"] = d.os_name ? nlohmann::ordered_json(*d.os_name) : nlohmann::ordered_json();
    out["os_version"] =
        d.os_version ? nlohmann::ordered_json(*d.os_version) : nlohmann::ordered_json();
    out["arch"] = d.arch;
    out["cpu_brand"] = d.cpu_brand;
    out["cpu_cores"] = d.cpu_cores;
    out["total_ram_mb"] = d.total_ram_mb;
    return out;
}

SystemDiagnostics read_system_diagnostics() {
    SystemDiagnostics d;
    utsname names{};
    d.os_name = uname(&names) == 0 ? std::string(names.sysname) : "Linux";
#if defined(__x86_64__)
    d.arch = "x86_64";
#elif defined(__aarch64__)
    d.arch = "aarch64";
#else
    d.arch = "unknown";
#endif
    std::istringstream os_release(read_text("/etc/os-release"));
    for (std::string line; std::getline(os_release, line);) {
        if (line.starts_with("VERSION_ID=")) d.os_version = unquote(utils::trim(line.substr(11)));
    }
    std::istringstream cpuinfo(read_text("/proc/cpuinfo"));
    bool brand_found = false;
    for (std::string line; std::getline(cpuinfo, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto key = utils::trim(std::string_view(line).substr(0, colon));
        if (key == "processor") ++d.cpu_cores;
        if (key == "model name" && !brand_found) {
            d.cpu_brand = utils::trim(std::string_view(line).substr(colon + 1));
            brand_found = true;
        }
    }
    std::istringstream meminfo(read_text("/proc/meminfo"));
    for (std::string line; std::getline(meminfo, line);) {
        if (!line.starts_with("MemTotal:")) continue;
        uint64_t kib = 0;
        std::istringstream(line.substr(9)) >> kib;
        d.total_ram_mb = (kib * 1024) >> 20;
    }
    return d;
}

std::map<int, ProcessSample> sample_processes() {
    std::map<int, ProcessSample> samples;
    long page_size = sysconf(_SC_PAGESIZE);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const auto name = entry.path().filename().string();
        int pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec != std::errc() || end != name.data() + name.size()) continue;
        if (auto sample = read_process(pid, page_size)) samples[pid] = *sample;
    }
    return samples;
}

nlohmann::ordered_json to_json(const ProcessStats& s) {
    nlohmann::ordered_json out;
    out["app_cpu_pct"] = s.app_cpu_pct;
    out["app_rss_mb"] = s.app_rss_mb;
    out["children_cpu_pct"] = s.children_cpu_pct;
    out["children_rss_mb"] = s.children_rss_mb;
    return out;
}

ProcessStats compute_process_stats(int self, const std::map<int, ProcessSample>& before,
                                   const std::map<int, ProcessSample>& after,
                                   double interval_seconds, long ticks_per_second) {
    auto cpu_pct = [&](const ProcessSample& now) -> float {
        auto earlier = before.find(now.pid);
        if (earlier == before.end() || interval_seconds <= 0 || ticks_per_second <= 0) return 0;
        if (now.cpu_ticks < earlier->second.cpu_ticks) return 0;
        double seconds = double(now.cpu_ticks - earlier->second.cpu_ticks) / ticks_per_second;
        return static_cast<float>(seconds / interval_seconds * 100.0);
    };
    ProcessStats stats;
    for (const auto& [pid, sample] : after) {
        if (pid == self) {
            stats.app_rss_mb = sample.rss_bytes >> 20;
            stats.app_cpu_pct = cpu_pct(sample);
        } else if (sample.parent == self) {
            stats.children_rss_mb += sample.rss_bytes / 1048576;
            stats.children_cpu_pct += cpu_pct(sample);
        }
    }
    return stats;
}

std::vector<Mount> read_mounts() {
    std::vector<Mount> mounts;
    std::istringstream table(read_text("/proc/self/mounts"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string device, point;
        if (fields >> device >> point) mounts.push_back({unescape_mount_field(point)});
    }
    return mounts;
}

std::optional<Mount> mount_holding(const std::vector<Mount>& mounts,
                                   const std::filesystem::path& path) {
    std::optional<Mount> best;
    size_t best_depth = 0;
    auto path_parts = std::vector<std::filesystem::path>(path.begin(), path.end());
    for (const auto& mount : mounts) {
        std::filesystem::path point(mount.mount_point);
        auto point_parts = std::vector<std::filesystem::path>(point.begin(), point.end());
        // "/" splits into one root part; a trailing slash gives an empty last part.
        if (!point_parts.empty() && point_parts.back().empty()) point_parts.pop_back();
        if (point_parts.size() > path_parts.size()) continue;
        if (!std::equal(point_parts.begin(), point_parts.end(), path_parts.begin())) continue;
        if (!best || point_parts.size() >= best_depth) {
            best = mount;
            best_depth = point_parts.size();
        }
    }
    return best;
}

Result<uint64_t> available_disk_space() {
    std::error_code failed;
    auto temp = std::filesystem::temp_directory_path(failed);
    if (failed) return error("Could not determine available disk space");
    // The folder's real place: a symbolic link on the way would name another mount.
    auto real = std::filesystem::weakly_canonical(temp, failed);
    if (failed) real = temp;
    auto mount = mount_holding(read_mounts(), real);
    struct statvfs info {};
    if (!mount || statvfs(mount->mount_point.c_str(), &info) != 0)
        return error("Could not determine available disk space");
    uint64_t available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    logging::info("system", "Available disk space: {} bytes ({} MB)", available, available >> 20);
    return available;
}

}  // namespace sys
