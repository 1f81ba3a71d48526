#include "api/api.h"
#include "api/cloud_sync.h"
#include "api/library.h"
#include "database/manager.h"
#include "ipc/command_table.h"
#include "logging/log.h"
#include "platform/app_credentials.h"
#include "platform/credential_store.h"

template <>
struct ipc::OrderedDecoder<api::cloud_sync::CloudSyncPullData> {
    static Result<api::cloud_sync::CloudSyncPullData> decode(const nlohmann::ordered_json& value) {
        return api::cloud_sync::read_pull_data(value);
    }
};

namespace api {
namespace {

using AppStateRef = ipc::State<database::AppState>;
using OptText = std::optional<std::string>;
using Json = nlohmann::ordered_json;
constexpr std::string_view kModule = "api";

const char* flag(const OptText& token) {
    return token ? "true" : "false";
}

// Each body runs on the blocking pool. Its lambda is named before the co_await: g++ 12
// destroys temporaries inside a co_await expression twice.
void register_meeting_commands(ipc::CommandTable& table) {
    table.add_async("api_get_meetings", {"state", "authToken"},
                    [](AppStateRef state, OptText token) -> runtime::Task<Result<Json>> {
                        logging::info(kModule,
                                      "api_get_meetings called with auth_token(native) : {}",
                                      flag(token));
                        auto job = [state] { return get_meetings(state->db_manager.pool()); };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_search_transcripts", {"state", "query", "authToken"},
        [](AppStateRef state, std::string query, OptText token) -> runtime::Task<Result<Json>> {
            logging::info(kModule, "api_search_transcripts called with query: '{}', auth_token: {}",
                          query, flag(token));
            auto job = [state, query] {
                return search_transcripts(state->db_manager.pool(), query);
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async(
        "api_get_meeting", {"state", "meetingId", "authToken"},
        [](AppStateRef state, std::string id, OptText token) -> runtime::Task<Result<Json>> {
            logging::info(kModule,
                          "api_get_meeting called(native) for meeting_id: {}, auth_token: {}", id,
                          flag(token));
            auto job = [state, id] { return get_meeting(state->db_manager.pool(), id); };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async(
        "api_delete_meeting", {"state", "meetingId", "authToken"},
        [](AppStateRef state, std::string id, OptText token) -> runtime::Task<Result<Json>> {
            logging::info(kModule,
                          "api_delete_meeting called for meeting_id(native): {}, auth_token: {}",
                          id, flag(token));
            auto job = [state, id] { return delete_meeting(state->db_manager.pool(), id); };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("api_get_speaker_names", {"state", "meetingId"},
                    [](AppStateRef state, std::string id) -> runtime::Task<Result<Json>> {
                        auto job = [state, id] {
                            return get_speaker_names(state->db_manager.pool(), id);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_set_speaker_names", {"state", "meetingId", "speakerNames"},
        [](AppStateRef state, std::string id, Json names) -> runtime::Task<Result<Json>> {
            auto job = [state, id, names] {
                return set_speaker_names(state->db_manager.pool(), id, names);
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("api_save_meeting_title", {"state", "meetingId", "title", "authToken"},
                    [](AppStateRef state, std::string id, std::string title,
                       OptText token) -> runtime::Task<Result<Json>> {
                        logging::info(
                            kModule,
                            "api_save_meeting_title called for meeting_id: {}, auth_token: {}", id,
                            flag(token));
                        auto job = [state, id, title] {
                            return save_meeting_title(state->db_manager.pool(), id, title);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("set_meeting_template", {"state", "meetingId", "templateId"},
                    [](AppStateRef state, std::string id,
                       std::string template_id) -> runtime::Task<Result<void>> {
                        auto job = [state, id, template_id] {
                            return set_meeting_template(state->db_manager.pool(), id, template_id);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("get_meeting_template", {"state", "meetingId"},
                    [](AppStateRef state, std::string id) -> runtime::Task<Result<Json>> {
                        auto job = [state, id]() -> Result<Json> {
                            auto template_id =
                                TRY(get_meeting_template(state->db_manager.pool(), id));
                            return template_id ? Json(*template_id) : Json();
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "set_meeting_transcription_mode", {"state", "meetingId", "mode"},
        [](AppStateRef state, std::string id, std::string mode) -> runtime::Task<Result<void>> {
            auto job = [state, id, mode] {
                return set_meeting_transcription_mode(state->db_manager.pool(), id, mode);
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("api_save_transcript",
                    {"app", "state", "meetingId", "transcripts", "skipSummary", "finalize"},
                    [](ipc::AppHandle app, AppStateRef state, std::string id,
                       std::vector<nlohmann::json> transcripts, std::optional<bool> skip,
                       std::optional<bool> finalize) -> runtime::Task<Result<void>> {
                        auto job = [app, state, id, transcripts, skip, finalize] {
                            return save_transcript(app, state->db_manager.pool(), id, transcripts,
                                                   skip, finalize);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_update_transcript_cleaned_text", {"state", "meetingId", "sequenceId", "cleanedText"},
        [](AppStateRef state, std::string id, int64_t sequence,
           std::string text) -> runtime::Task<Result<bool>> {
            auto job = [state, id, sequence, text] {
                return update_transcript_cleaned_text(state->db_manager.pool(), id, sequence, text);
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("open_meeting_folder", {"state", "meetingId"},
                    [](AppStateRef state, std::string id) -> runtime::Task<Result<void>> {
                        logging::info(kModule, "open_meeting_folder called for meeting_id: {}", id);
                        auto job = [state, id] {
                            return open_meeting_folder(state->db_manager.pool(), id);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
}

void register_folder_commands(ipc::CommandTable& table) {
    table.add_async(
        "api_reorder_folders", {"state", "folderIds"},
        [](AppStateRef state, std::vector<std::string> ids) -> runtime::Task<Result<void>> {
            auto job = [state, ids] { return reorder_folders(state->db_manager.pool(), ids); };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("api_get_folder_meetings", {"state", "folderId"},
                    [](AppStateRef state, std::string id) -> runtime::Task<Result<Json>> {
                        auto job = [state, id] {
                            return get_folder_meetings(state->db_manager.pool(), id);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_move_meeting_to_folder", {"state", "meetingId", "folderId"},
        [](AppStateRef state, std::string id, OptText folder) -> runtime::Task<Result<void>> {
            auto job = [state, id, folder] {
                return move_meeting_to_folder(state->db_manager.pool(), id, folder);
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("api_delete_folder", {"state", "folderId"},
                    [](AppStateRef state, std::string id) -> runtime::Task<Result<void>> {
                        auto job = [state, id] {
                            return delete_folder(state->db_manager.pool(), id);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_update_folder_color", {"state", "folderId", "color"},
        [](AppStateRef state, std::string id, std::string color) -> runtime::Task<Result<void>> {
            auto job = [state, id, color] {
                return update_folder_color(state->db_manager.pool(), id, color);
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async(
        "api_rename_folder", {"state", "folderId", "name"},
        [](AppStateRef state, std::string id, std::string name) -> runtime::Task<Result<void>> {
            auto job = [state, id, name] {
                return rename_folder(state->db_manager.pool(), id, name);
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("api_get_folders", {"state"},
                    [](AppStateRef state) -> runtime::Task<Result<Json>> {
                        auto job = [state] { return get_folders(state->db_manager.pool()); };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("api_create_folder", {"state", "name", "color", "id"},
                    [](AppStateRef state, std::string name, OptText color,
                       OptText id) -> runtime::Task<Result<Json>> {
                        auto job = [state, name, color, id] {
                            return create_folder(state->db_manager.pool(), name, color, id);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
}

void register_sync_commands(ipc::CommandTable& table) {
    table.add_async("cloud_sync_import", {"app", "state", "data"},
                    [](ipc::AppHandle app, AppStateRef state,
                       ipc::InDocumentOrder<cloud_sync::CloudSyncPullData> page)
                        -> runtime::Task<Result<Json>> {
                        auto job = [app, state, data = std::move(page.value)] {
                            return cloud_sync::cloud_sync_import(app, state->db_manager.pool(),
                                                                 data);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
}

void register_config_commands(ipc::CommandTable& table) {
    table.add_async("api_get_transcript_api_key", {"app", "state", "provider", "authToken"},
                    [](ipc::AppHandle app, AppStateRef state, std::string provider,
                       OptText) -> runtime::Task<Result<std::string>> {
                        auto job = [app, state, provider] {
                            return get_transcript_api_key(state->db_manager.pool(),
                                                          *platform::credential_store(app),
                                                          provider);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("api_save_transcript_config",
                    {"app", "state", "provider", "model", "apiKey", "authToken"},
                    [](ipc::AppHandle app, AppStateRef state, std::string provider,
                       std::string model, OptText key, OptText) -> runtime::Task<Result<Json>> {
                        auto job = [app, state, provider, model, key] {
                            return save_transcript_config(state->db_manager.pool(),
                                                          *platform::credential_store(app),
                                                          provider, model, key);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_get_transcript_config", {"app", "state", "authToken"},
        [](ipc::AppHandle app, AppStateRef state, OptText) -> runtime::Task<Result<Json>> {
            auto job = [app, state]() -> Result<Json> {
                return to_json(TRY(api_get_transcript_config(state->db_manager.pool(),
                                                             *platform::credential_store(app))));
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("check_api_health", {"url"}, [](std::string url) -> runtime::Task<Json> {
        auto job = [url] { return check_api_health(url); };
        co_return co_await runtime::spawn_blocking(std::move(job));
    });
    table.add_async("api_delete_api_key", {"app", "state", "provider", "authToken"},
                    [](ipc::AppHandle app, AppStateRef state, std::string provider,
                       OptText) -> runtime::Task<Result<void>> {
                        auto job = [app, state, provider] {
                            return delete_api_key(state->db_manager.pool(),
                                                  *platform::credential_store(app), provider);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("api_save_api_key_only", {"app", "state", "provider", "apiKey", "authToken"},
                    [](ipc::AppHandle app, AppStateRef state, std::string provider, std::string key,
                       OptText) -> runtime::Task<Result<void>> {
                        auto job = [app, state, provider, key] {
                            return save_api_key_only(state->db_manager.pool(),
                                                     *platform::credential_store(app), provider,
                                                     key);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("api_get_api_key", {"app", "state", "provider", "authToken"},
                    [](ipc::AppHandle app, AppStateRef state, std::string provider,
                       OptText) -> runtime::Task<Result<std::string>> {
                        auto job = [app, state, provider] {
                            return get_api_key(state->db_manager.pool(),
                                               *platform::credential_store(app), provider);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("api_save_model_config",
                    {"app", "state", "provider", "model", "whisperModel", "apiKey",
                     "ollamaEndpoint", "authToken"},
                    [](ipc::AppHandle app, AppStateRef state, std::string provider,
                       std::string model, std::string whisper_model, OptText key, OptText endpoint,
                       OptText) -> runtime::Task<Result<Json>> {
                        ModelConfigSave save{provider, model, whisper_model, key, endpoint};
                        auto job = [app, state, save] {
                            return save_model_config(app, state->db_manager.pool(),
                                                     *platform::credential_store(app), save);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_get_model_config", {"app", "state", "authToken"},
        [](ipc::AppHandle app, AppStateRef state, OptText) -> runtime::Task<Result<Json>> {
            auto job = [app, state] {
                return get_model_config(state->db_manager.pool(), *platform::credential_store(app));
            };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
}

void register_legacy_commands(ipc::CommandTable& table) {
    table.add_async("debug_backend_connection", {}, []() -> runtime::Task<Result<std::string>> {
        auto job = [] { return debug_backend_connection(); };
        co_return co_await runtime::spawn_blocking(std::move(job));
    });
    table.add_async("test_backend_connection", {"authToken"},
                    [](OptText token) -> runtime::Task<Result<std::string>> {
                        auto job = [token] { return test_backend_connection(token); };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async("api_update_profile", {"email", "company", "position", "authToken"},
                    [](std::string email, std::string company, std::string position,
                       OptText token) -> runtime::Task<Result<Json>> {
                        auto job = [email, company, position, token] {
                            return api_update_profile(email, company, position, token);
                        };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
    table.add_async(
        "api_save_profile", {"id", "email", "authToken"},
        [](std::string id, std::string email, OptText token) -> runtime::Task<Result<Json>> {
            auto job = [id, email, token] { return api_save_profile(id, email, token); };
            co_return co_await runtime::spawn_blocking(std::move(job));
        });
    table.add_async("api_get_profile", {"email", "authToken"},
                    [](std::string email, OptText token) -> runtime::Task<Result<Json>> {
                        auto job = [email, token] { return api_get_profile(email, token); };
                        co_return co_await runtime::spawn_blocking(std::move(job));
                    });
}

}  // namespace

void register_commands(ipc::CommandTable& table) {
    register_meeting_commands(table);
    register_folder_commands(table);
    register_sync_commands(table);
    register_config_commands(table);
    register_legacy_commands(table);
}

}  // namespace api
