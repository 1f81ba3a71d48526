#pragma once

#include "ipc/forward.h"

namespace app_context {
class GeneratedContext;
}

namespace shell {

// The shell's file-read command for pages ("plugin:fs|read_file"). It reads only a file the
// user has just dropped on a window (shell::DroppedFiles, a managed state), with an image
// extension the drop targets accept, inside the file-system scope, read-only.
void register_fs_commands(ipc::CommandTable& table, const app_context::GeneratedContext& context);

}  // namespace shell
