#pragma once

#include "ipc/forward.h"

// Rows of the capture commands: devices, level metering, capture backend, system-audio
// devices and the active output; with them the meeting-detection and system-audio monitoring
// rows.
namespace audio {

void register_commands(ipc::CommandTable& table);

}  // namespace audio
