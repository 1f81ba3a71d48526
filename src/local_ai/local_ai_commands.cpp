#include "local_ai/local_ai_commands.h"

#include "ipc/command_table.h"
#include "local_ai/local_ai.h"

namespace local_ai {

void register_commands(ipc::CommandTable& table) {
    table.add_sync("set_cloud_route_active", {"active"},
                   [](bool active) { set_cloud_route_active(active); });
    table.add_sync("set_local_recording", {"active"},
                   [](bool active) { set_local_recording(active); });
}

}  // namespace local_ai
