#include "whisper_engine/system_monitor.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "runtime/runtime.h"

namespace whisper_engine {
namespace {

constexpr std::string_view kModule = "whisper_engine::system_monitor";

std::string read_text(const char* path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

nlohmann::ordered_json number_or_null(float value) {
    if (std::isnan(value)) return nullptr;
    return value;
}

}  // namespace

SystemSource SystemSource::proc() {
    return {[] { return read_text("/proc/meminfo"); }, [] { return read_text("/proc/stat"); }};
}

std::optional<std::string> ResourceStatus::get_primary_constraint() const {
    if (!memory_ok) return "Memory usage too high";
    if (!temperature_ok) return "CPU temperature too high";
    if (!cpu_ok) return "CPU usage too high";
    return std::nullopt;
}

nlohmann::ordered_json to_json(const SystemResources& r) {
    nlohmann::ordered_json out;
    out["memory_used_percent"] = number_or_null(r.memory_used_percent);
    out["cpu_usage_percent"] = number_or_null(r.cpu_usage_percent);
    out["cpu_temperature_celsius"] =
        r.cpu_temperature_celsius ? number_or_null(*r.cpu_temperature_celsius) : nullptr;
    out["available_memory_mb"] = r.available_memory_mb;
    out["total_memory_mb"] = r.total_memory_mb;
    out["cpu_cores"] = r.cpu_cores;
    return out;
}

nlohmann::ordered_json to_json(const ResourceStatus& s) {
    nlohmann::ordered_json out;
    out["can_proceed"] = s.can_proceed;
    out["memory_ok"] = s.memory_ok;
    out["cpu_ok"] = s.cpu_ok;
    out["temperature_ok"] = s.temperature_ok;
    out["warnings"] = s.warnings;
    return out;
}

SystemMonitor::SystemMonitor(SystemSource source) : m_source(std::move(source)) {
    logging::info(kModule, "Initializing system monitor");
    read_memory(m_snapshot);
    read_cpu(m_snapshot);
}

// Used = MemTotal - MemAvailable, both in kB.
void SystemMonitor::read_memory(Snapshot& snapshot) const {
    std::istringstream in(m_source.meminfo());
    std::string key;
    uint64_t value = 0;
    std::string unit;
    uint64_t total = 0, available = 0;
    bool has_available = false;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:") total = value * 1024;
        if (key == "MemAvailable:") {
            available = value * 1024;
            has_available = true;
        }
    }
    snapshot.total_bytes = total;
    snapshot.used_bytes = has_available && available <= total ? total - available : total;
}

// Per-processor usage from the "cpuN" lines against the previous reading.
void SystemMonitor::read_cpu(Snapshot& snapshot) const {
    std::istringstream in(m_source.stat());
    std::string line;
    std::vector<CpuTimes> times;
    while (std::getline(in, line)) {
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        std::vector<uint64_t> values;
        uint64_t value = 0;
        while (fields >> value) values.push_back(value);
        CpuTimes t;
        for (size_t i = 0; i < values.size() && i < 8; ++i) t.total += values[i];
        const uint64_t idle =
            (values.size() > 3 ? values[3] : 0) + (values.size() > 4 ? values[4] : 0);
        t.busy = t.total - std::min(idle, t.total);
        times.push_back(t);
    }
    std::vector<float> usage(times.size(), 0.0f);
    if (snapshot.times.size() == times.size()) {
        for (size_t i = 0; i < times.size(); ++i) {
            const uint64_t total =
                times[i].total - std::min(snapshot.times[i].total, times[i].total);
            const uint64_t busy = times[i].busy - std::min(snapshot.times[i].busy, times[i].busy);
            usage[i] =
                total == 0 ? 0.0f : static_cast<float>(busy) / static_cast<float>(total) * 100.0f;
        }
    }
    snapshot.times = std::move(times);
    snapshot.usage = std::move(usage);
}

runtime::Task<void> SystemMonitor::refresh_system_info() {
    auto guard = co_await m_lock.write();
    read_memory(m_snapshot);
    read_cpu(m_snapshot);
    co_await runtime::sleep(std::chrono::milliseconds(200));
    read_cpu(m_snapshot);
}

runtime::Task<Result<SystemResources>> SystemMonitor::get_current_resources() {
    auto guard = co_await m_lock.read();
    SystemResources r;
    const auto total = m_snapshot.total_bytes, used = m_snapshot.used_bytes;
    r.memory_used_percent = static_cast<float>(used) / static_cast<float>(total) * 100.0f;
    float sum = 0.0f;
    for (float u : m_snapshot.usage) sum += u;
    r.cpu_usage_percent = sum / static_cast<float>(m_snapshot.usage.size());
    r.available_memory_mb = (total - used) >> 20;
    r.total_memory_mb = total >> 20;
    r.cpu_cores = m_snapshot.usage.size();
    logging::debug(kModule, "Current resources: Memory: {:.1f}%, CPU: {:.1f}%, Temp: None°C",
                   r.memory_used_percent, r.cpu_usage_percent);
    co_return r;
}

runtime::Task<Result<ResourceStatus>> SystemMonitor::check_resource_constraints() {
    auto reading = co_await get_current_resources();
    if (!reading) co_return std::unexpected(reading.error());
    ResourceStatus status;
    if (reading->memory_used_percent > kMaxMemoryUsagePercent) {
        status.can_proceed = status.memory_ok = false;
        status.warnings.push_back(fmt::format("Memory usage too high: {:.1f}% > {:.1f}%",
                                              reading->memory_used_percent,
                                              kMaxMemoryUsagePercent));
        logging::warn(kModule, "Memory constraint violated: {:.1f}%", reading->memory_used_percent);
    }
    if (reading->cpu_usage_percent > kMaxCpuUsagePercent) {
        status.can_proceed = status.cpu_ok = false;
        status.warnings.push_back(fmt::format("CPU usage too high: {:.1f}% > {:.1f}%",
                                              reading->cpu_usage_percent, kMaxCpuUsagePercent));
        logging::warn(kModule, "CPU constraint violated: {:.1f}%", reading->cpu_usage_percent);
    }
    if (reading->cpu_temperature_celsius &&
        *reading->cpu_temperature_celsius > kMaxTemperatureCelsius) {
        status.can_proceed = status.temperature_ok = false;
        status.warnings.push_back(fmt::format("CPU temperature too high: {:.1f}°C > {:.1f}°C",
                                              *reading->cpu_temperature_celsius,
                                              kMaxTemperatureCelsius));
        logging::warn(kModule, "Temperature constraint violated: {:.1f}°C",
                      *reading->cpu_temperature_celsius);
    }
    co_return status;
}

runtime::Task<Result<unsigned>> SystemMonitor::calculate_safe_worker_count() {
    auto reading = co_await get_current_resources();
    if (!reading) co_return std::unexpected(reading.error());
    const float by_memory_f = (kMaxMemoryUsagePercent / 100.0f) *
                              static_cast<float>(reading->available_memory_mb) /
                              static_cast<float>(kWorkerMemoryMb);
    const uint64_t by_memory =
        std::isnan(by_memory_f) || by_memory_f <= 0.0f ? 0 : static_cast<uint64_t>(by_memory_f);
    uint64_t count = std::min<uint64_t>(by_memory, reading->cpu_cores);
    count = std::clamp<uint64_t>(count, 1, 4);
    logging::info(kModule, "Calculated safe worker count: {} (memory: {}, cpu: {}, capped at 4)",
                  count, by_memory, reading->cpu_cores);
    co_return static_cast<unsigned>(count);
}

}  // namespace whisper_engine
