#pragma once

#include "ipc/forward.h"

namespace api::school {

// The 28 school commands: classes, exceptions, alarms, catalogue, sync and timetable import.
// The import, the wipe and the timetable import answer only the main window.
void register_commands(ipc::CommandTable& table);

}  // namespace api::school
