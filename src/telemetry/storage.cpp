#include "telemetry/storage.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "paths/private_files.h"

namespace telemetry {
namespace {

constexpr std::string_view kModule = "telemetry";

bool is_error(TelemetrySeverity severity) {
    return severity == TelemetrySeverity::Error || severity == TelemetrySeverity::Critical;
}

// The queue file: `events` required, `last_modified` not used after reading.
Result<std::vector<TelemetryEvent>> parse_queue(std::string_view text) {
    auto parsed = TRY(json::parse_strict(text));
    if (!parsed.is_object()) return error("invalid type: expected struct PersistedQueue");
    auto events = parsed.find("events");
    if (events == parsed.end()) return error("missing field `events`");
    if (!events->is_array()) return error("invalid type: expected a sequence");
    std::vector<TelemetryEvent> out;
    out.reserve(events->size());
    for (const auto& value : *events) out.push_back(TRY(event_from_json(value)));
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(const QueueStats& stats) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["total"] = stats.total;
    out["synced"] = stats.synced;
    out["unsynced"] = stats.unsynced;
    out["errors"] = stats.errors;
    out["oldest_event"] =
        stats.oldest_event ? nlohmann::ordered_json(database::format_rfc3339_z(*stats.oldest_event))
                           : nlohmann::ordered_json(nullptr);
    return out;
}

TelemetryStorage::TelemetryStorage(std::filesystem::path path, Clock clock)
    : m_path(std::move(path)), m_clock(std::move(clock)) {
    load_from_disk();
    prune_old_events();
}

void TelemetryStorage::load_from_disk() {
    std::error_code ec;
    if (!std::filesystem::exists(m_path, ec)) return;
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        logging::warn(kModule, "Failed to read telemetry queue file: {}", std::strerror(errno));
        return;
    }
    auto events = parse_queue(text.str());
    if (!events) {
        logging::warn(kModule, "Failed to parse telemetry queue: {}", events.error());
        return;
    }
    m_events = std::move(*events);
    logging::info(kModule, "Loaded {} telemetry events from disk", m_events.size());
}

void TelemetryStorage::prune_old_events() {
    const auto cutoff = m_clock() - kLoadAgeLimit;
    const auto before = m_events.size();
    std::erase_if(m_events, [&](const TelemetryEvent& e) { return e.timestamp <= cutoff; });
    const auto dropped = before - m_events.size();
    if (dropped == 0) return;
    logging::info(kModule, "Pruned {} old telemetry events", dropped);
    save_to_disk();
}

void TelemetryStorage::enqueue(TelemetryEvent event) {
    if (m_events.size() >= kMaxQueuedEvents) {
        logging::warn(kModule, "Telemetry queue is full, dropping oldest event");
        m_events.erase(
            m_events.begin(),
            m_events.begin() + static_cast<std::ptrdiff_t>(m_events.size() - kMaxQueuedEvents + 1));
    }
    m_events.push_back(std::move(event));
    save_to_disk();
}

std::vector<TelemetryEvent> TelemetryStorage::get_unsynced() const {
    std::vector<TelemetryEvent> out;
    for (const auto& event : m_events)
        if (!event.synced) out.push_back(event);
    return out;
}

void TelemetryStorage::mark_synced(const std::vector<std::string>& ids) {
    bool changed = false;
    for (auto& event : m_events) {
        if (event.synced) continue;
        if (std::find(ids.begin(), ids.end(), event.id) == ids.end()) continue;
        event.synced = true;
        changed = true;
    }
    if (changed) save_to_disk();
}

void TelemetryStorage::cleanup_synced() {
    const auto cutoff = m_clock() - kSentAgeLimit;
    std::erase_if(m_events,
                  [&](const TelemetryEvent& e) { return e.synced && e.timestamp <= cutoff; });
    save_to_disk();
}

void TelemetryStorage::clear() {
    m_events.clear();
    save_to_disk();
}

QueueStats TelemetryStorage::stats() const {
    QueueStats stats;
    for (const auto& event : m_events) {
        ++stats.total;
        if (event.synced)
            ++stats.synced;
        else
            ++stats.unsynced;
        if (is_error(event.severity)) ++stats.errors;
        if (!stats.oldest_event || event.timestamp < *stats.oldest_event)
            stats.oldest_event = event.timestamp;
    }
    return stats;
}

void TelemetryStorage::save_to_disk() const {
    const auto parent = m_path.parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            logging::error(kModule, "Failed to create telemetry directory: {}", ec.message());
            return;
        }
    }
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    auto& events = file["events"] = nlohmann::ordered_json::array();
    for (const auto& event : m_events) events.push_back(to_json(event));
    file["last_modified"] = database::format_rfc3339(m_clock());
    std::string text;
    try {
        text = file.dump(2);
    } catch (const nlohmann::json::exception& e) {
        logging::error(kModule, "Failed to serialize telemetry queue: {}", e.what());
        return;
    }
    if (auto written = paths::write_private_file(m_path, text); !written)
        logging::error(kModule, "Failed to write telemetry queue: {}", written.error());
}

namespace storage {
namespace {

struct Cells {
    std::mutex mutex;
    std::optional<std::filesystem::path> queue_path;
    std::unique_ptr<SharedStorage> storage;
};

Cells& cells() {
    static Cells instance;
    return instance;
}

std::filesystem::path fallback_path() {
    auto config = paths::resolve(paths::BaseDirectory::Config);
    std::filesystem::path base = config && !config->empty() ? *config : ".";
    return base / "Murnavel" / kQueueFileName;
}

}  // namespace

void init_queue_path(const std::filesystem::path& directory) {
    auto& c = cells();
    std::lock_guard lock(c.mutex);
    if (!c.queue_path) c.queue_path = directory / kQueueFileName;
    if (!c.storage) c.storage = std::make_unique<SharedStorage>(directory / kQueueFileName);
}

std::filesystem::path get_queue_path() {
    auto& c = cells();
    std::lock_guard lock(c.mutex);
    return c.queue_path ? *c.queue_path : fallback_path();
}

SharedStorage& get_storage() {
    auto path = get_queue_path();
    auto& c = cells();
    std::lock_guard lock(c.mutex);
    if (!c.storage) c.storage = std::make_unique<SharedStorage>(path);
    return *c.storage;
}

}  // namespace storage
}  // namespace telemetry
