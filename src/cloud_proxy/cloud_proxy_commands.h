#pragma once

#include "ipc/forward.h"

namespace cloud_proxy {

// cloud_request: an async row; the request runs on the blocking pool.
void register_commands(ipc::CommandTable& table);

}  // namespace cloud_proxy
