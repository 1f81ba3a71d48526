#pragma once

#include "ipc/forward.h"

// The action-item and briefing commands: listing, adding, changing and deleting items, the
// extraction and the scan of a meeting, and the daily briefing on demand with its mode.
namespace action_items::commands {

void register_commands(ipc::CommandTable& table);

}  // namespace action_items::commands
