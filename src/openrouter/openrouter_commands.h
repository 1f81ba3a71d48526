#pragma once

namespace ipc {
class CommandTable;
}

namespace openrouter {

// get_openrouter_models: a sync row whose request runs on the blocking pool.
void register_commands(ipc::CommandTable& table);

}  // namespace openrouter
