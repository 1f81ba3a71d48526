#pragma once

namespace ipc {
class CommandTable;
}

namespace murnavel {
// Registers every application command, module by module, in the order of registration.
void register_commands(ipc::CommandTable& table);
}  // namespace murnavel
