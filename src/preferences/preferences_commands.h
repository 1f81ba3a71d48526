#pragma once

#include "ipc/forward.h"

namespace preferences {
// The language, translation-layer, education-level and country commands.
void register_commands(ipc::CommandTable& table);
}  // namespace preferences
