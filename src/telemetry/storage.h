#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/sync.h"
#include "telemetry/event.h"

// The persisted telemetry queue: events in queue order, mirrored whole to
// telemetry-queue.json after every change. No operation fails: failures are logged and the
// in-memory queue keeps its state. Thread-safety: none of its own; the process-wide queue is
// used under its read-write lock.
namespace telemetry {

inline constexpr std::size_t kMaxQueuedEvents = 1000;
inline constexpr std::chrono::seconds kLoadAgeLimit{2'592'000};  // 30 days
inline constexpr std::chrono::seconds kSentAgeLimit{604'800};    // 7 days
inline constexpr std::string_view kQueueFileName = "telemetry-queue.json";

struct QueueStats {
    std::uint64_t total = 0;
    std::uint64_t synced = 0;
    std::uint64_t unsynced = 0;
    std::uint64_t errors = 0;
    std::optional<UtcTime> oldest_event;
};
// Keys in field order; oldest_event always written, null when empty.
[[nodiscard]] nlohmann::ordered_json to_json(const QueueStats& stats);

using Clock = std::function<UtcTime()>;

class TelemetryStorage {
public:
    // Loads the file (a missing or unreadable one gives an empty queue) and drops events 30
    // days old or older, writing the file only when something was dropped.
    explicit TelemetryStorage(std::filesystem::path path, Clock clock = database::now_utc);

    // Drops the oldest event first when the queue is full; then writes the file.
    void enqueue(TelemetryEvent event);
    [[nodiscard]] std::vector<TelemetryEvent> get_unsynced() const;
    // Marks the events with these ids sent; writes the file when any was marked.
    void mark_synced(const std::vector<std::string>& ids);
    // Drops sent events 7 days old or older; then writes the file.
    void cleanup_synced();
    void clear();
    [[nodiscard]] QueueStats stats() const;
    // Written beside the file and renamed over it, so a crash never leaves half a file.
    void save_to_disk() const;

    [[nodiscard]] const std::vector<TelemetryEvent>& events() const { return m_events; }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    void load_from_disk();
    void prune_old_events();

    std::vector<TelemetryEvent> m_events;
    std::filesystem::path m_path;
    Clock m_clock;
};

// The process-wide queue with its lock.
struct SharedStorage {
    explicit SharedStorage(std::filesystem::path path) : storage(std::move(path)) {}
    runtime::AsyncRwLock lock{"telemetry queue"};
    TelemetryStorage storage;
};

namespace storage {

// Sets the queue path to `directory`/telemetry-queue.json and makes the queue from it; the
// first path and the first queue made stay for the process.
void init_queue_path(const std::filesystem::path& directory);
// The path set above; else Murnavel/telemetry-queue.json in the user configuration folder
// ("." when that is unknown).
[[nodiscard]] std::filesystem::path get_queue_path();
// The process-wide queue, made from get_queue_path() on first use.
[[nodiscard]] SharedStorage& get_storage();

}  // namespace storage
}  // namespace telemetry
