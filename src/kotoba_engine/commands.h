#pragma once

#include "speech_pack/pack_commands.h"

namespace kotoba_engine {

// The Japanese pack's slot for the process.
speech_pack::PackSlot& slot();
// Adds the kotoba_* commands on slot().
void register_commands(ipc::CommandTable& table);

}  // namespace kotoba_engine
