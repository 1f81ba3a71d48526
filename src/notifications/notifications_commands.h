#pragma once

namespace ipc {
class CommandTable;
}

namespace notifications {
// The notification settings, status, delivery and centre commands.
void register_commands(ipc::CommandTable& table);
}  // namespace notifications
