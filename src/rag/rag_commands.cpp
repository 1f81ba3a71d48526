#include "rag/rag_commands.h"

#include "database/manager.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "rag/system_prompt.h"

namespace rag {
namespace {

using AppStateRef = ipc::State<database::AppState>;
constexpr std::string_view kModule = "rag::commands";

}  // namespace

void register_commands(ipc::CommandTable& table) {
    table.add_async(
        "rag_get_system_prompt", {"state"}, [](AppStateRef state) -> runtime::Task<std::string> {
            logging::info(kModule, "RAG command: get_system_prompt");
            co_return co_await commands::get_rag_system_prompt(state->db_manager.pool());
        });
    table.add_async(
        "rag_save_system_prompt", {"state", "prompt"},
        [](AppStateRef state, std::string prompt) -> runtime::Task<Result<std::string>> {
            logging::info(kModule, "RAG command: save_system_prompt");
            auto save = [&] {
                return commands::save_rag_system_prompt(state->db_manager.pool(), prompt);
            };
            auto saved = co_await runtime::spawn_blocking(std::move(save));
            CO_TRY(std::move(saved));
            co_return std::string("System prompt saved successfully");
        });
    table.add_async("rag_reset_system_prompt", {"state"},
                    [](AppStateRef state) -> runtime::Task<Result<std::string>> {
                        logging::info(kModule, "RAG command: reset_system_prompt");
                        auto reset = [&] {
                            return commands::reset_rag_system_prompt(state->db_manager.pool());
                        };
                        co_return co_await runtime::spawn_blocking(std::move(reset));
                    });
}

}  // namespace rag
