#include "telemetry/consent.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json/parse_strict.h"
#include "json/record_reader.h"
#include "logging/log.h"
#include "paths/paths.h"
#include "paths/private_files.h"
#include "utils/uuid.h"
#include "version.h"

namespace telemetry {
namespace {

constexpr std::string_view kModule = "telemetry";

Result<TelemetrySettings> read_settings(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        logging::warn(kModule, "Failed to read telemetry settings file: {}", std::strerror(errno));
        return error("unreadable");
    }
    auto parsed = json::parse_strict(text.str());
    auto settings = parsed ? settings_from_json(*parsed)
                           : Result<TelemetrySettings>(std::unexpected(parsed.error()));
    if (!settings) {
        logging::warn(kModule, "Failed to parse telemetry settings: {}", settings.error());
        return settings;
    }
    logging::info(kModule, "Loaded telemetry settings from \"{}\"", path.string());
    return settings;
}

}  // namespace

nlohmann::ordered_json to_json(const TelemetrySettings& s) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["enabled"] = s.enabled;
    out["installation_id"] = s.installation_id;
    out["include_debug_events"] = s.include_debug_events;
    if (s.consent_timestamp) out["consent_timestamp"] = *s.consent_timestamp;
    if (s.consent_version) out["consent_version"] = *s.consent_version;
    out["last_sync_sequence"] = s.last_sync_sequence;
    return out;
}

Result<TelemetrySettings> settings_from_json(const nlohmann::json& value) {
    using S = TelemetrySettings;
    static const auto form =
        json::RecordReader<S>("TelemetrySettings")
            .with_default("enabled", &S::enabled, false)
            .with_default("installation_id", &S::installation_id, std::string())
            .with_default("include_debug_events", &S::include_debug_events, false)
            .optional("consent_timestamp", &S::consent_timestamp)
            .optional("consent_version", &S::consent_version)
            .with_default("last_sync_sequence", &S::last_sync_sequence, std::uint64_t{0});
    return form.read(value);
}

TelemetrySettings TelemetrySettings::fresh() {
    TelemetrySettings settings;
    settings.installation_id = utils::new_uuid();
    return settings;
}

TelemetrySettings TelemetrySettings::load(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        if (auto settings = read_settings(path)) return std::move(*settings);
    }
    auto settings = fresh();
    (void)settings.save(path);
    return settings;
}

Result<void> TelemetrySettings::save(const std::filesystem::path& path) const {
    const auto parent = path.parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
        std::filesystem::create_directories(parent, ec);
        if (ec) return error("Failed to create settings directory: " + ec.message());
    }
    std::string text;
    try {
        text = to_json(*this).dump(2);
    } catch (const nlohmann::json::exception& e) {
        return error(std::string("Failed to serialize telemetry settings: ") + e.what());
    }
    if (auto written = paths::write_private_file(path, text); !written)
        return error("Failed to write telemetry settings: " + written.error());
    logging::info(kModule, "Saved telemetry settings to \"{}\"", path.string());
    return {};
}

void TelemetrySettings::enable(database::UtcTime now) {
    enabled = true;
    consent_timestamp = database::format_rfc3339(now);
    consent_version = std::string(kVersion);
}

namespace consent {
namespace {

struct Cells {
    std::mutex mutex;
    std::optional<std::filesystem::path> settings_path;
    std::unique_ptr<SharedConsent> consent;
};

Cells& cells() {
    static Cells instance;
    return instance;
}

}  // namespace

void init_settings_path(const std::filesystem::path& directory) {
    auto& c = cells();
    std::lock_guard lock(c.mutex);
    if (!c.settings_path) c.settings_path = directory / kSettingsFileName;
}

std::filesystem::path get_settings_path() {
    auto& c = cells();
    std::lock_guard lock(c.mutex);
    if (c.settings_path) return *c.settings_path;
    auto config = paths::resolve(paths::BaseDirectory::Config);
    std::filesystem::path base = config && !config->empty() ? *config : ".";
    return base / "Murnavel" / kSettingsFileName;
}

SharedConsent& get_consent() {
    auto path = get_settings_path();
    auto& c = cells();
    std::lock_guard lock(c.mutex);
    if (!c.consent) {
        c.consent = std::make_unique<SharedConsent>();
        c.consent->consent.settings = TelemetrySettings::load(path);
    }
    return *c.consent;
}

}  // namespace consent
}  // namespace telemetry
