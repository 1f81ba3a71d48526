#pragma once

#include "ipc/forward.h"

namespace dashboard {
// api_get_dashboard_stats.
void register_commands(ipc::CommandTable& table);
}  // namespace dashboard
