#include "rag/system_prompt.h"

#include "database/pool.h"
#include "database/repositories/user_preferences.h"
#include "logging/log.h"
#include "prompts/prompt_cache.h"
#include "runtime/runtime.h"

namespace rag::commands {
namespace {

constexpr std::string_view kModule = "rag::commands";
constexpr std::string_view kKey = "rag_system_prompt";

}  // namespace

runtime::Task<std::string> get_rag_system_prompt(database::Pool pool) {
    auto read = [&pool] {
        return database::repositories::UserPreferencesRepository::get(pool, kKey);
    };
    auto stored = co_await runtime::spawn_blocking(std::move(read));
    if (stored && *stored) {
        logging::info(kModule, "Using custom RAG system prompt from user preferences");
        co_return std::move(**stored);
    }
    if (!stored) {
        logging::warn(kModule, "Failed to load custom RAG prompt: {}",
                      "Database error: " + stored.error());
    }
    co_return prompts::get(prompts::PromptKey::RagSystem, "en");
}

Result<void> save_rag_system_prompt(const database::Pool& pool, const std::string& prompt) {
    if (prompts::is_blank(prompt)) return error("System prompt cannot be empty");
    auto stored = database::repositories::UserPreferencesRepository::set(pool, kKey, prompt);
    if (!stored) return error("Failed to save prompt: " + stored.error());
    logging::info(kModule, "Saved custom RAG system prompt");
    return {};
}

Result<std::string> reset_rag_system_prompt(const database::Pool& pool) {
    auto removed = [&pool]() -> Result<void> {
        auto connection = TRY(pool.acquire());
        TRY(connection->execute("DELETE FROM user_preferences WHERE key = 'rag_system_prompt'"));
        return {};
    }();
    if (!removed) return error("Failed to delete prompt: " + removed.error());
    logging::info(kModule, "Reset RAG system prompt to default");
    return std::string(prompts::builtin_text(prompts::PromptKey::RagSystem));
}

}  // namespace rag::commands
