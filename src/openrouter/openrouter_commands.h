#pragma once

#include "ipc/forward.h"

namespace openrouter {

// get_openrouter_models: a sync row whose request runs on the blocking pool.
void register_commands(ipc::CommandTable& table);

}  // namespace openrouter
