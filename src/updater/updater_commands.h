#pragma once

#include "ipc/forward.h"

namespace updater {
// get_update_channel, set_update_channel, check_for_update, download_and_install_update.
void register_commands(ipc::CommandTable& table);
}  // namespace updater
