#pragma once

#include "ipc/forward.h"

namespace app_context {
class GeneratedContext;
}

namespace shell {
class StoreFiles;

// The shell's own commands that pages call directly ("plugin:store|get", "plugin:app|version",
// ...): key-value store files, application information, path resolution and event emission.
// Which window may call which is decided by the command access before these run.
void register_plugin_commands(ipc::CommandTable& table, StoreFiles& stores,
                              const app_context::GeneratedContext& context);

}  // namespace shell
