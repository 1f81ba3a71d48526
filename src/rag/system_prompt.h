#pragma once

#include <string>

#include "database/forward.h"
#include "result.h"
#include "runtime/task.h"

// The system prompt of meeting questions: the user's own text (user_preferences key
// "rag_system_prompt") or the prompt cache's English `rag_system`.
// Thread-safety: any task; each operation is one statement on the pool.
namespace rag::commands {

// The user's text unchanged when stored, else prompts::get(rag_system, "en"). Never fails: a
// failed read is logged as a warning and gives the default.
runtime::Task<std::string> get_rag_system_prompt(database::Pool pool);

// Stores `prompt` untrimmed. Errors: "System prompt cannot be empty" (empty or only white
// space; nothing written), "Failed to save prompt: <database error>".
[[nodiscard]] Result<void> save_rag_system_prompt(const database::Pool& pool,
                                                  const std::string& prompt);

// Deletes the user's text (none stored is fine) and answers the built-in `rag_system` text,
// whatever the prompt cache holds. Errors: "Failed to delete prompt: <database error>".
[[nodiscard]] Result<std::string> reset_rag_system_prompt(const database::Pool& pool);

}  // namespace rag::commands
