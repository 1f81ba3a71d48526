#include "telemetry/startup.h"

#include <cstdlib>

#include "logging/log.h"
#include "runtime/runtime.h"
#include "telemetry/consent.h"
#include "telemetry/storage.h"
#include "telemetry/sync.h"

namespace telemetry {
namespace {
constexpr std::string_view kModule = "telemetry";
}  // namespace

std::string builtin_dsn() {
    const char* setting = std::getenv("MURNAVEL_TELEMETRY_DSN");
    return setting ? std::string(setting) : std::string();
}

void start_telemetry(const std::filesystem::path& data_dir) {
    consent::init_settings_path(data_dir);
    storage::init_queue_path(data_dir);
    logging::info(kModule, "Telemetry paths initialized");
    runtime::spawn(commands::telemetry_init());
}

namespace commands {

runtime::Task<void> telemetry_init() {
    logging::info(kModule, "Initializing telemetry system (Sentry)");
    co_await set_sentry_dsn(builtin_dsn());
    bool enabled = false;
    {
        auto& shared = consent::get_consent();
        auto guard = co_await shared.lock.read();
        enabled = shared.consent.settings.enabled;
    }
    if (!enabled) {
        logging::info(kModule, "Telemetry is disabled (opt-in required)");
        co_return;
    }
    logging::info(kModule, "Telemetry is enabled, initializing Sentry");
    co_await init_sentry();
    co_await sync::start_sync();
}

}  // namespace commands
}  // namespace telemetry
