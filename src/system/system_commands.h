#pragma once

#include "ipc/forward.h"

namespace sys {
// Platform, diagnostics, disk space, logs, opening URLs and settings, the log console, the
// auto-pause commands and the orphaned-meeting finalisation.
void register_commands(ipc::CommandTable& table);
void register_auto_pause_commands(ipc::CommandTable& table);
}  // namespace sys
