#include "prompts/prompts_commands.h"

#include "ipc/command_table.h"
#include "prompts/prompt_cache.h"

namespace prompts {

void register_commands(ipc::CommandTable& table) {
    table.add_sync("prompts_save_cache", {"promptsJson"},
                   [](std::string prompts_json) { return update_cache_from_json(prompts_json); });
    table.add_sync("prompts_get_version", {}, [] {
        auto version = get_cache_version();
        return version ? nlohmann::json(*version) : nlohmann::json(nullptr);
    });
    table.add_sync("prompts_clear_cache", {}, [] { clear_cache(); });
}

}  // namespace prompts
