#pragma once

#include "ipc/forward.h"

// The template file catalogue's read-only commands: api_list_templates,
// api_get_template_details, api_validate_template.
namespace summary::template_commands {

void register_commands(ipc::CommandTable& table);

}  // namespace summary::template_commands
