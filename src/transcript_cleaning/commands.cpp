#include "transcript_cleaning/commands.h"

#include "database/manager.h"
#include "database/repositories/meeting.h"
#include "database/repositories/transcript.h"
#include "ipc/command_table.h"
#include "json/record_reader.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "transcript_cleaning/config.h"
#include "transcript_cleaning/service.h"

namespace transcript_cleaning {

struct BatchSegment {
    uint64_t index = 0;
    std::string text;
};

struct BatchCleanRequest {
    std::vector<BatchSegment> segments;
    std::optional<std::vector<std::string>> dictionary;
    std::optional<std::string> prior_context;
    std::optional<std::string> model_name;
    std::optional<std::string> system_prompt;
    std::optional<std::string> language;
};

}  // namespace transcript_cleaning

template <>
struct json::Decoder<transcript_cleaning::BatchSegment> {
    static Result<transcript_cleaning::BatchSegment> decode(const nlohmann::json& value) {
        using T = transcript_cleaning::BatchSegment;
        static const auto reader =
            RecordReader<T>("BatchSegment").field("index", &T::index).field("text", &T::text);
        return reader.read(value);
    }
};

template <>
struct json::Decoder<transcript_cleaning::BatchCleanRequest> {
    static Result<transcript_cleaning::BatchCleanRequest> decode(const nlohmann::json& value) {
        using T = transcript_cleaning::BatchCleanRequest;
        static const auto reader = RecordReader<T>("BatchCleanRequest")
                                       .field("segments", &T::segments)
                                       .optional("dictionary", &T::dictionary)
                                       .optional("prior_context", &T::prior_context)
                                       .optional("model_name", &T::model_name)
                                       .optional("system_prompt", &T::system_prompt)
                                       .optional("language", &T::language);
        return reader.read(value);
    }
};

namespace transcript_cleaning::commands {
namespace {

constexpr std::string_view kModule = "transcript_cleaning::commands";

namespace repo = database::repositories;
using Json = nlohmann::ordered_json;
using AppState = ipc::State<database::AppState>;

struct StoredSegment {
    std::string id;
    std::string text;
};

Result<std::vector<StoredSegment>> read_segments(const database::Pool& pool,
                                                 const std::string& meeting_id) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(
        connection->prepare("SELECT id, transcript FROM transcripts WHERE meeting_id = ?1 "
                            "ORDER BY COALESCE(sequence_id, 999999999) ASC, audio_start_time ASC"));
    TRY(statement.bind_all(meeting_id));
    return statement.fetch_all([](const database::Row& row) -> Result<StoredSegment> {
        return StoredSegment{TRY(row.get<std::string>("id")),
                             TRY(row.get<std::string>("transcript"))};
    });
}

Json responses(const std::vector<CleanedSegment>& cleaned) {
    Json out = Json::array();
    for (const auto& entry : cleaned) {
        Json item;
        item["index"] = entry.index;
        item["cleaned_text"] = entry.cleaned_text;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

void register_commands(ipc::CommandTable& table, llm::TessaluneEngine* engine) {
    table.add_async(
        "api_get_cleaning_config", {"state"}, [](AppState state) -> runtime::Task<Result<Json>> {
            auto work = [state]() -> Result<Json> {
                return config::to_json(TRY(config::get_cleaning_config(state->db_manager.pool())));
            };
            co_return co_await runtime::spawn_blocking(std::move(work));
        });

    table.add_async(
        "api_save_cleaning_config", {"state", "configData"},
        [](AppState state, config::CleaningConfig values) -> runtime::Task<Result<void>> {
            auto work = [state, values] {
                return config::save_cleaning_config(state->db_manager.pool(), values);
            };
            co_return co_await runtime::spawn_blocking(std::move(work));
        });

    table.add_async(
        "api_clean_transcript_batch", {"state", "request", "meetingId"},
        [engine](AppState state, BatchCleanRequest request,
                 std::optional<std::string> meeting_id) -> runtime::Task<Result<Json>> {
            database::Pool pool = state->db_manager.pool();
            auto read = [pool] { return config::get_cleaning_config(pool); };
            auto stored = co_await runtime::spawn_blocking(std::move(read));
            if (!stored) co_return error(stored.error());
            if (!stored->enabled) co_return Json::array();
            std::vector<SegmentInput> segments;
            for (auto& segment : request.segments)
                segments.push_back({segment.index, std::move(segment.text)});
            BatchOptions options;
            options.model_name = request.model_name ? *request.model_name : stored->model_name;
            options.dictionary = request.dictionary ? *request.dictionary : stored->dictionary;
            options.prior_context = request.prior_context;
            options.language = request.language;
            options.system_prompt = request.system_prompt;
            summary::ModelClient client;
            client.engine = engine;
            auto lookup = [pool, id = meeting_id.value_or("")] {
                return repo::MeetingsRepository::is_private(pool, id);
            };
            auto is_private = co_await runtime::spawn_blocking(std::move(lookup));
            // A private meeting's batch may load the local model while the cloud route is on.
            auto batch = clean_batch(client, std::move(segments), std::move(options));
            std::vector<CleanedSegment> cleaned;
            if (is_private && *is_private) {
                cleaned = co_await local_ai::private_job(std::move(batch));
            } else {
                cleaned = co_await std::move(batch);
            }
            co_return responses(cleaned);
        });

    table.add_async(
        "api_reclean_meeting", {"state", "meetingId", "language"},
        [engine](AppState state, std::string meeting_id,
                 std::optional<std::string> language) -> runtime::Task<Result<uint64_t>> {
            database::Pool pool = state->db_manager.pool();
            auto read = [pool] { return config::get_cleaning_config(pool); };
            auto stored = co_await runtime::spawn_blocking(std::move(read));
            if (!stored) co_return error(stored.error());
            if (!stored->enabled) co_return error(std::string("Transcript cleaning is disabled"));
            auto load = [pool, meeting_id] { return read_segments(pool, meeting_id); };
            auto rows = co_await runtime::spawn_blocking(std::move(load));
            if (!rows) co_return error(rows.error());
            // The interface offers 2 to 15; a stored size below 1 would make empty batches.
            const size_t batch_size = stored->batch_size >= 1 ? size_t(stored->batch_size) : 5;
            auto privacy = [pool, meeting_id] {
                return repo::MeetingsRepository::is_private(pool, meeting_id);
            };
            auto is_private = co_await runtime::spawn_blocking(std::move(privacy));
            const bool private_meeting = is_private && *is_private;
            uint64_t updated = 0;
            for (size_t start = 0; start < rows->size(); start += batch_size) {
                const size_t end = std::min(start + batch_size, rows->size());
                std::vector<SegmentInput> segments;
                for (size_t i = start; i < end; ++i)
                    segments.push_back({i - start, (*rows)[i].text});
                BatchOptions options;
                options.model_name = stored->model_name;
                options.dictionary = stored->dictionary;
                options.language = language;
                summary::ModelClient client;
                client.engine = engine;
                auto batch = clean_batch(client, std::move(segments), std::move(options));
                std::vector<CleanedSegment> cleaned;
                if (private_meeting) {
                    cleaned = co_await local_ai::private_job(std::move(batch));
                } else {
                    cleaned = co_await std::move(batch);
                }
                for (const auto& entry : cleaned) {
                    if (entry.index >= end - start) continue;
                    const auto& row = (*rows)[start + entry.index];
                    auto write = [pool, meeting_id, id = row.id,
                                  text = entry.cleaned_text]() -> Result<int64_t> {
                        auto connection = TRY(pool.acquire());
                        return connection->execute(
                            "UPDATE transcripts SET cleaned_text = ?1 WHERE meeting_id = ?2 AND id "
                            "= ?3",
                            text, meeting_id, id);
                    };
                    auto changed = co_await runtime::spawn_blocking(std::move(write));
                    if (changed && *changed > 0) ++updated;
                }
            }
            logging::info(kModule, "Re-cleaned meeting {}: {} segments updated", meeting_id,
                          updated);
            co_return updated;
        });
}

}  // namespace transcript_cleaning::commands
