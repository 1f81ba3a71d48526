#pragma once

namespace ipc {
class CommandTable;
}

namespace rag {

// rag_get_system_prompt, rag_save_system_prompt, rag_reset_system_prompt.
void register_commands(ipc::CommandTable& table);

}  // namespace rag
