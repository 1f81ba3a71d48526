#pragma once

#include "ipc/forward.h"

namespace window_lifecycle {

// get_recording_state: the state of the control in force as {"is_recording", "is_paused",
// "meeting_id"} (meeting_id null when there is none); never fails.
void register_commands(ipc::CommandTable& table);

}  // namespace window_lifecycle
