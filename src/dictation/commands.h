#pragma once

#include "ipc/forward.h"

// The fifteen dictation commands of the interface.
namespace dictation {

void register_commands(ipc::CommandTable& table);

}  // namespace dictation
