#pragma once

#include "ipc/forward.h"

// Rows of the recording commands: the three starts, stop, pause and resume, the flag queries
// and the diagnostics reset.
namespace audio::recording_commands {

void register_commands(ipc::CommandTable& table);

}  // namespace audio::recording_commands
