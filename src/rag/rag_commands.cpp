#include "rag/rag_commands.h"

#include <nlohmann/json.hpp>

#include "database/manager.h"
#include "database/repositories/meeting_chunks.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "rag/chunking.h"
#include "rag/system_prompt.h"

namespace rag {
namespace {

using AppStateRef = ipc::State<database::AppState>;
constexpr std::string_view kModule = "rag::commands";

using nlohmann::ordered_json;

// "isIndexed" needs at least one chunk and an embedding on every chunk.
ordered_json index_status(const std::vector<database::models::MeetingChunk>& chunks) {
    const auto embedded = std::count_if(chunks.begin(), chunks.end(), [](const auto& chunk) {
        return chunk.embedding.has_value();
    });
    return {{"isIndexed", !chunks.empty() && embedded == std::ssize(chunks)},
            {"hasChunks", !chunks.empty()},
            {"hasEmbeddings", embedded > 0},
            {"chunkCount", chunks.size()}};
}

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
    table.add_async(
        "rag_chunk_meeting", {"state", "meetingId"},
        [](AppStateRef state, std::string meeting_id) -> runtime::Task<Result<ordered_json>> {
            logging::info(kModule, "RAG command: chunk_meeting for meeting_id: {}", meeting_id);
            auto chunk = [&] {
                return chunking::chunk_meeting(state->db_manager.pool(), meeting_id);
            };
            auto written = co_await runtime::spawn_blocking(std::move(chunk));
            if (!written) co_return error("Failed to chunk meeting: " + written.error());
            co_return ordered_json{{"chunksCreated", *written}, {"meetingId", meeting_id}};
        });
    table.add_async(
        "rag_check_meeting_indexed", {"state", "meetingId"},
        [](AppStateRef state, std::string meeting_id) -> runtime::Task<Result<ordered_json>> {
            logging::info(kModule, "RAG command: check_meeting_indexed for meeting_id: {}",
                          meeting_id);
            auto read = [&] {
                return database::repositories::MeetingChunksRepository::get_meeting_chunks(
                    state->db_manager.pool(), meeting_id);
            };
            auto chunks = co_await runtime::spawn_blocking(std::move(read));
            if (!chunks) co_return error("Failed to check meeting status: " + chunks.error());
            co_return index_status(*chunks);
        });
}

}  // namespace rag
