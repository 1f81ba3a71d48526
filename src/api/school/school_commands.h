#pragma once

namespace ipc {
class CommandTable;
}

namespace api::school {

// The 28 school commands: classes, exceptions, alarms, catalogue, sync and timetable import.
// The import, the wipe and the timetable import answer only the main window.
void register_commands(ipc::CommandTable& table);

}  // namespace api::school
