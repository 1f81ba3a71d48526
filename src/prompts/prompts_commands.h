#pragma once

#include "ipc/forward.h"

namespace prompts {

// prompts_save_cache, prompts_get_version, prompts_clear_cache: sync rows over the prompt cache.
void register_commands(ipc::CommandTable& table);

}  // namespace prompts
