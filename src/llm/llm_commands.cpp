#include "llm/llm_commands.h"

#include "database/manager.h"
#include "database/repositories/meeting.h"
#include "ipc/command_table.h"
#include "llm/llm_engine_toggle.h"
#include "local_ai/local_ai.h"

namespace llm {

void register_commands(ipc::CommandTable& table) {
    table.add_async("tessalune_llm_model_info_for_language", {"language"},
                    [](std::string language) -> Result<nlohmann::json> {
                        auto info =
                            model_info_for_language(Catalogue::instance(), language, models_dir());
                        if (!info) return std::unexpected(info.error());
                        return nlohmann::json(to_json(*info));
                    });
    table.add_async("tessalune_llm_status", {},
                    [] { return TessaluneEngine::instance().is_loaded_now(); });
    table.add_async(
        "tessalune_llm_ensure_ready_for_language", {"language", "meetingId", "app"},
        [](std::string language, std::optional<std::string> meeting_id,
           ipc::AppHandle app) -> runtime::Task<Result<std::string>> {
            auto prepare = [](std::string language, ipc::AppHandle app) -> runtime::Task<Result<std::string>> {
                TessaluneEngine& engine = TessaluneEngine::instance();
                auto allowed = engine.ask_gate("Tessalune LLM setup");
                CO_TRY(std::move(allowed));
                ProgressSink sink = [app](const DownloadProgress& progress) {
                    app.emit("tessalune-llm-download-progress", nlohmann::json(to_json(progress)));
                };
                auto ready = co_await ensure_ready_for_language(engine, std::move(language), models_dir(),
                                                                sink);
                co_return ready;
            };
            // A private meeting's preparation is a private job, which the gate lets through.
            auto state = app.state<database::AppState>();
            if (!meeting_id || !state) co_return co_await prepare(std::move(language), app);
            auto pool = state->db_manager.pool();
            std::function<Result<bool>(std::string_view)> is_private = [pool](std::string_view id) {
                return database::repositories::MeetingsRepository::is_private(pool, id);
            };
            co_return co_await local_ai::for_meeting<Result<std::string>>(
                is_private, *meeting_id, prepare(std::move(language), app));
        });
    table.add_async(
        "set_llm_engine", {"engine", "app"},
        [](std::string engine, ipc::AppHandle app) -> Result<void> {
            auto state = app.state<database::AppState>();
            if (!state) return error(ipc::messages::state_not_managed("AppState", "set_llm_engine"));
            return set_llm_engine(state->db_manager.pool(), std::move(engine));
        });
    table.add_async("get_llm_engine", {"app"}, [](ipc::AppHandle app) -> Result<std::string> {
        auto state = app.state<database::AppState>();
        if (!state) return error(ipc::messages::state_not_managed("AppState", "get_llm_engine"));
        return get_llm_engine(state->db_manager.pool());
    });
}

}  // namespace llm
