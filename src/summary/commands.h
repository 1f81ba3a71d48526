#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "database/pool.h"
#include "ipc/forward.h"
#include "result.h"

// The summary commands: starting and reading a meeting's summary job, the summary's
// revisions and snapshots, and the user's notes.
namespace summary::commands {

// SummaryResponse of a meeting: the job row alone (a summary pulled by cloud sync has no
// transcript chunks), the meeting's title and automatic-summary state.
// Errors: "Failed to retrieve summary: {}".
[[nodiscard]] Result<nlohmann::ordered_json> get_summary(const database::Pool& pool,
                                                         const std::string& meeting_id);

void register_commands(ipc::CommandTable& table);

}  // namespace summary::commands
