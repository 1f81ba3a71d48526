#include "dashboard/dashboard_commands.h"

#include "dashboard/dashboard_stats.h"
#include "database/manager.h"
#include "ipc/command_table.h"

namespace dashboard {

void register_commands(ipc::CommandTable& table) {
    table.add_async(
        "api_get_dashboard_stats", {"state"},
        [](ipc::State<database::AppState> state) -> runtime::Task<Result<nlohmann::ordered_json>> {
            auto stats = co_await runtime::spawn_blocking(
                [&] { return read_dashboard_stats(state->db_manager.pool()); });
            if (!stats) co_return error(stats.error());
            co_return to_json(*stats);
        });
}

}  // namespace dashboard
