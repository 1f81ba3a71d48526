#pragma once

#include "ipc/forward.h"

namespace shell {

// The shell's desktop commands that pages call directly: process exit and restart, clipboard
// text, notifications, showing and hiding windows, the open-file dialog. Without a desktop
// they answer the headless shell's errors.
void register_desktop_plugin_commands(ipc::CommandTable& table);

}  // namespace shell
