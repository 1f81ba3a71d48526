#pragma once

namespace ipc {
class CommandTable;
}

// Rows of the capture commands: devices, level metering, capture backend, system-audio
// devices and the active output.
namespace audio {

void register_commands(ipc::CommandTable& table);

}  // namespace audio
