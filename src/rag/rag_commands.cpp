#include "rag/rag_commands.h"

#include <nlohmann/json.hpp>

#include "api/library.h"
#include "database/manager.h"
#include "database/pool.h"
#include "database/repositories/meeting_chunks.h"
#include "database/repositories/setting.h"
#include "ipc/command_table.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "platform/app_credentials.h"
#include "platform/credential_store.h"
#include "rag/ask_murna.h"
#include "rag/chunking.h"
#include "rag/embeddings.h"
#include "rag/pipeline.h"
#include "rag/system_prompt.h"

namespace json {
template <>
struct Decoder<rag::ask_murna::AskMurnaRequest> {
    static Result<rag::ask_murna::AskMurnaRequest> decode(const nlohmann::json& value) {
        return rag::ask_murna::read_request(value);
    }
};
}  // namespace json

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

// The meetings table's privacy flag; a missing row counts as not private.
std::function<Result<bool>(std::string_view)> privacy_lookup(const database::Pool& pool) {
    return [&pool](std::string_view meeting_id) -> Result<bool> {
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare("SELECT is_private FROM meetings WHERE id = ?"));
        TRY(statement.bind_all(meeting_id));
        auto found = TRY(statement.fetch_optional(
            [](const database::Row& row) { return row.get<bool>("is_private"); }));
        return found.value_or(false);
    };
}

// embed_meeting as a private-meeting job when the meeting is private.
runtime::Task<Result<embeddings::EmbeddingResult>> embed_for_meeting(
    const database::Pool& pool, const std::string& meeting_id) {
    co_return co_await local_ai::for_meeting(privacy_lookup(pool), meeting_id,
                                             embeddings::embed_meeting(pool, meeting_id));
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
    table.add_async(
        "rag_embed_meeting", {"state", "meetingId"},
        [](AppStateRef state, std::string meeting_id) -> runtime::Task<Result<ordered_json>> {
            logging::info(kModule, "RAG command: embed_meeting for meeting_id: {}", meeting_id);
            auto embedded = co_await embed_for_meeting(state->db_manager.pool(), meeting_id);
            if (!embedded) co_return error("Failed to generate embeddings: " + embedded.error());
            co_return ordered_json{{"successCount", embedded->success_count},
                                   {"failureCount", embedded->failure_count},
                                   {"meetingId", meeting_id}};
        });
    table.add_async(
        "rag_reindex_meeting", {"state", "meetingId"},
        [](AppStateRef state, std::string meeting_id) -> runtime::Task<Result<ordered_json>> {
            logging::info(kModule, "RAG command: reindex_meeting for meeting_id: {}", meeting_id);
            const database::Pool& pool = state->db_manager.pool();
            auto chunk = [&] { return chunking::chunk_meeting(pool, meeting_id); };
            auto written = co_await runtime::spawn_blocking(std::move(chunk));
            if (!written)
                co_return error("Failed to chunk meeting during reindex: " + written.error());
            logging::info(kModule, "Reindex: Created {} chunks for meeting_id: {}", *written,
                          meeting_id);
            auto embedded = co_await embed_for_meeting(pool, meeting_id);
            if (!embedded)
                co_return error("Failed to generate embeddings during reindex: " +
                                embedded.error());
            logging::info(kModule, "Reindex: Created {} embeddings for meeting_id: {}",
                          embedded->success_count, meeting_id);
            if (embedded->failure_count > 0)
                logging::warn(kModule, "Reindex: {} embeddings failed for meeting_id: {}",
                              embedded->failure_count, meeting_id);
            co_return ordered_json{{"chunksCreated", *written},
                                   {"embeddingsCreated", embedded->success_count},
                                   {"meetingId", meeting_id}};
        });
    table.add_async("rag_ask_question", {"app", "state", "meetingId", "question"},
                    [](ipc::AppHandle app, AppStateRef state, std::string meeting_id,
                       std::string question) -> runtime::Task<Result<ordered_json>> {
                        logging::info(kModule,
                                      "RAG command: ask_question for meeting_id: {} ({} bytes)",
                                      meeting_id, question.size());
                        const database::Pool& pool = state->db_manager.pool();
                        auto read = [&pool, app] {
                            return database::repositories::SettingsRepository::get_model_config(
                                pool, *platform::credential_store(app));
                        };
                        auto setting = co_await runtime::spawn_blocking(std::move(read));
                        if (!setting)
                            co_return error(pipeline::ask_question_error(
                                {pipeline::PipelineError::Kind::DatabaseError, setting.error()}));
                        auto answered = co_await local_ai::for_meeting(
                            privacy_lookup(pool), meeting_id,
                            pipeline::answer_question(pool, *setting, meeting_id, question));
                        if (!answered)
                            co_return error(pipeline::ask_question_error(answered.error()));
                        co_return pipeline::to_json(*answered);
                    });
    table.add_async("ask_murna", {"app", "state", "request"},
                    [](ipc::AppHandle app, AppStateRef state,
                       ask_murna::AskMurnaRequest request) -> runtime::Task<Result<ordered_json>> {
                        const database::Pool& pool = state->db_manager.pool();
                        auto read = [&pool, app] {
                            return database::repositories::SettingsRepository::get_model_config(
                                pool, *platform::credential_store(app));
                        };
                        auto setting = co_await runtime::spawn_blocking(std::move(read));
                        if (!setting) co_return error(setting.error());
                        const std::string meeting_id = request.meeting_id;
                        auto answered = co_await local_ai::for_meeting(
                            privacy_lookup(pool), meeting_id,
                            ask_murna::ask_murna_job(pool, *setting, std::move(request)));
                        if (!answered) co_return error(answered.error());
                        co_return ask_murna::to_json(*answered);
                    });
}

}  // namespace rag
