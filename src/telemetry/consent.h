#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/dates.h"
#include "result.h"
#include "runtime/sync.h"

// Whether diagnostic telemetry is on, kept in telemetry-settings.json beside the queue.
// Thread-safety: the process-wide settings are used under their read-write lock.
namespace telemetry {

inline constexpr std::string_view kSettingsFileName = "telemetry-settings.json";

struct TelemetrySettings {
    bool enabled = false;
    std::string installation_id;
    bool include_debug_events = false;
    std::optional<std::string> consent_timestamp;
    std::optional<std::string> consent_version;
    std::uint64_t last_sync_sequence = 0;

    // The file at `path`; new settings (saved at once, a failure ignored) when it is missing,
    // unreadable or unparsable. Never fails.
    [[nodiscard]] static TelemetrySettings load(const std::filesystem::path& path);
    // Written beside the file and renamed over it. Errors: "Failed to create settings
    // directory: ...", "Failed to serialize telemetry settings: ...", "Failed to write
    // telemetry settings: ...".
    [[nodiscard]] Result<void> save(const std::filesystem::path& path) const;
    // Switches on and stamps the time and this build's version; does not save.
    void enable(database::UtcTime now = database::now_utc());

    [[nodiscard]] static TelemetrySettings fresh();
    bool operator==(const TelemetrySettings&) const = default;
};

// Keys in field order; the two consent stamps left out when absent.
[[nodiscard]] nlohmann::ordered_json to_json(const TelemetrySettings& settings);
// Every key optional. Errors: the JSON reader's text.
[[nodiscard]] Result<TelemetrySettings> settings_from_json(const nlohmann::json& value);

struct TelemetryConsent {
    TelemetrySettings settings;
};

struct SharedConsent {
    runtime::AsyncRwLock lock{"telemetry consent"};
    TelemetryConsent consent;
};

namespace consent {

// Sets the settings path to `directory`/telemetry-settings.json; the first path stays.
void init_settings_path(const std::filesystem::path& directory);
// The path set above; else Murnavel/telemetry-settings.json in the user configuration folder.
[[nodiscard]] std::filesystem::path get_settings_path();
// The process-wide settings, loaded from get_settings_path() on first use.
[[nodiscard]] SharedConsent& get_consent();

}  // namespace consent
}  // namespace telemetry
