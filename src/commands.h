#pragma once

#include "ipc/forward.h"

namespace murnavel {
// Registers every application command, module by module, in the order of registration.
void register_commands(ipc::CommandTable& table);
}  // namespace murnavel
