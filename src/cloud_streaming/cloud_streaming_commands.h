#pragma once

#include "ipc/forward.h"

namespace cloud_streaming {

// Rows start_cloud_streaming, stop_cloud_streaming and is_cloud_streaming_active (all async),
// and the pipeline's hand-off of mixed windows to push_if_active.
void register_commands(ipc::CommandTable& table);

}  // namespace cloud_streaming
