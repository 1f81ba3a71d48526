#pragma once

#include "ipc/forward.h"

namespace llm {
class TessaluneEngine;
}

// The transcript-cleaning commands: api_get_cleaning_config, api_save_cleaning_config,
// api_clean_transcript_batch, api_reclean_meeting.
namespace transcript_cleaning::commands {

// `engine`: the local engine the batches run on (null: the process's own; tests pass theirs).
void register_commands(ipc::CommandTable& table, llm::TessaluneEngine* engine = nullptr);

}  // namespace transcript_cleaning::commands
