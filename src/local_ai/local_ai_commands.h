#pragma once

#include "ipc/forward.h"

namespace local_ai {

// set_cloud_route_active {active} and set_local_recording {active}; both answer null.
void register_commands(ipc::CommandTable& table);

}  // namespace local_ai
