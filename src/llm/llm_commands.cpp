#include "llm/llm_commands.h"

#include "database/manager.h"
#include "ipc/command_table.h"
#include "llm/llm_engine_toggle.h"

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
            // TODO: run inside local_ai::for_meeting(meeting_id) once the local-AI gate exists,
            // so that a private meeting's work passes the gate.
            (void)meeting_id;
            TessaluneEngine& engine = TessaluneEngine::instance();
            auto allowed = engine.ask_gate("Tessalune LLM setup");
            CO_TRY(std::move(allowed));
            ProgressSink sink = [app](const DownloadProgress& progress) {
                app.emit("tessalune-llm-download-progress", nlohmann::json(to_json(progress)));
            };
            auto ready =
                co_await ensure_ready_for_language(engine, std::move(language), models_dir(), sink);
            co_return ready;
        });
    table.add_async(
        "set_llm_engine", {"engine", "database"},
        [](std::string engine, ipc::State<database::DatabaseManager> db) -> Result<void> {
            return set_llm_engine(db->pool(), std::move(engine));
        });
    table.add_async("get_llm_engine", {"database"}, [](ipc::State<database::DatabaseManager> db) {
        return get_llm_engine(db->pool());
    });
}

}  // namespace llm
