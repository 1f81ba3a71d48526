#pragma once

#include <memory>
#include <span>

#include "database/builtin_templates.h"
#include "database/manager.h"
#include "ipc/forward.h"
#include "result.h"

namespace database {

// The column repairs for files of older generations: each adds its column with the
// migration's declaration when `PRAGMA table_info` lacks that exact name.
// Errors: "Failed to get table info: {}", "Failed to add {column} column: {}".
[[nodiscard]] Result<void> ensure_tags_column_exists(const Pool& pool);
[[nodiscard]] Result<void> ensure_speaker_id_column_exists(const Pool& pool);
[[nodiscard]] Result<void> ensure_speaker_names_column_exists(const Pool& pool);
[[nodiscard]] Result<void> ensure_word_timestamps_column_exists(const Pool& pool);

// Inserts missing built-in templates and refreshes changed ones; a text that does not
// read as a template is logged and left out. Always succeeds in practice.
[[nodiscard]] Result<void> seed_templates_if_needed(
    const Pool& pool, std::span<const BuiltinTemplate> templates = builtin_templates());

// Writes the first-launch model defaults through the settings repository, logging each
// result; failures are logged and passed over.
void write_first_launch_defaults(const Pool& pool);

// The database step of start-up: decides first launch, opens and migrates the database,
// runs the repairs and the seeding, registers AppState, and on a first launch writes the
// defaults and emits "first-launch-detected" 500 ms later from a detached task.
// Errors: "Failed to check first launch status: {}", "Failed to initialize database: {}"
// (first launch), "Failed to initialize database manager: {}".
// Requires: the runtime can run tasks. Run on the blocking pool or the setup thread.
[[nodiscard]] Result<void> initialize_database_on_startup(const ipc::AppHandle& app,
                                                          PoolOptions options = {});

}  // namespace database
