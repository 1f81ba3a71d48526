#pragma once

#include "ipc/forward.h"

namespace github {
// github_get_releases, github_get_milestones, github_get_known_issues.
void register_commands(ipc::CommandTable& table);
}  // namespace github
