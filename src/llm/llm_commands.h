#pragma once

#include "ipc/forward.h"

namespace llm {
class TessaluneEngine;

// Adds the local-model rows: tessalune_llm_model_info_for_language, tessalune_llm_status,
// tessalune_llm_ensure_ready_for_language, set_llm_engine and get_llm_engine, all on the
// process's engine.
void register_commands(ipc::CommandTable& table);
// The same rows on `engine`, which must outlive the table.
void register_commands(ipc::CommandTable& table, TessaluneEngine& engine);

// Manages the language-change swap (a preferences::LocalModelSwap) on `engine`: when a model
// is loaded, a new language runs the ensure-ready flow, with its download progress events.
// `engine` must outlive `states`.
void register_language_swap(ipc::StateRegistry& states, TessaluneEngine& engine);
// Has the cloud route's switch-on unload `engine`'s model. `engine` must outlive the
// registration (replaced by the next one).
void register_cloud_unload(TessaluneEngine& engine);

}  // namespace llm
