#pragma once

#include "ipc/forward.h"

namespace rag {

// rag_get_system_prompt, rag_save_system_prompt, rag_reset_system_prompt, rag_chunk_meeting,
// rag_check_meeting_indexed, rag_embed_meeting, rag_reindex_meeting, rag_ask_question,
// ask_murna.
void register_commands(ipc::CommandTable& table);

}  // namespace rag
