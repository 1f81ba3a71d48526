#pragma once

#include "speech_pack/pack_commands.h"

namespace korean_engine {

// The Korean pack's slot for the process.
speech_pack::PackSlot& slot();
// Adds the korean_* commands on slot().
void register_commands(ipc::CommandTable& table);

}  // namespace korean_engine
