#pragma once

#include "ipc/forward.h"

namespace notifications {
// The notification settings, status, delivery and centre commands.
void register_commands(ipc::CommandTable& table);
}  // namespace notifications
