#pragma once

namespace ipc {
class CommandTable;
}

namespace llm {
// Adds the local-model rows: tessalune_llm_model_info_for_language, tessalune_llm_status,
// tessalune_llm_ensure_ready_for_language, set_llm_engine and get_llm_engine.
void register_commands(ipc::CommandTable& table);
}  // namespace llm
