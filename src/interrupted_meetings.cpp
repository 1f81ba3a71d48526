#include <chrono>

#include "database/connection.h"
#include "database/dates.h"
#include "database/manager.h"
#include "ipc/app_handle.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "setup.h"

namespace murnavel {
namespace {
constexpr std::string_view kModule = "murnavel";
}

void reconcile_interrupted_meetings(const database::Pool& pool) {
    const auto now = database::format_rfc3339(database::now_utc());
    auto connection = pool.acquire();
    if (!connection) {
        logging::error(kModule, "Startup orphan reconcile (status) failed: {}", connection.error());
        logging::error(kModule, "Startup orphan reconcile (summary) failed: {}",
                       connection.error());
        return;
    }
    auto interrupted = (*connection)
                           ->execute(
                               "UPDATE meetings SET status = 'interrupted', updated_at = ? WHERE "
                               "status IN ('recording', 'processing')",
                               now);
    if (!interrupted) {
        logging::error(kModule, "Startup orphan reconcile (status) failed: {}",
                       interrupted.error());
    } else if (*interrupted > 0) {
        logging::warn(kModule,
                      "🧹 Startup reconcile: {} recording(s) were interrupted (crash/force-quit) "
                      "and are being "
                      "marked 'interrupted'; audio/transcript may be partial, check .checkpoints",
                      *interrupted);
    }
    auto summaries = (*connection)
                         ->execute(
                             "UPDATE meetings SET auto_summary_state = 'failed', updated_at = ? "
                             "WHERE auto_summary_state IN "
                             "('requested', 'running')",
                             now);
    if (!summaries) {
        logging::error(kModule, "Startup orphan reconcile (summary) failed: {}", summaries.error());
    } else if (*summaries > 0) {
        logging::info(kModule, "🧹 Startup reconcile: cleared {} stuck summary state(s)",
                      *summaries);
    }
}

runtime::Task<void> recover_interrupted_meetings(ipc::AppHandle app) {
    // The database step of the set-up registers the state; until then there is nothing to touch.
    std::shared_ptr<database::AppState> state;
    while (!(state = app.state<database::AppState>())) {
        co_await runtime::sleep(std::chrono::milliseconds(50));
    }
    auto pool = state->db_manager.pool();
    // Named before it is awaited: g++ 12 destroys a lambda temporary inside co_await twice.
    auto reconcile = [pool] { reconcile_interrupted_meetings(pool); };
    co_await runtime::spawn_blocking(std::move(reconcile));
}

}  // namespace murnavel
