#include "summary/service.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "database/dates.h"
#include "database/repositories/meeting.h"
#include "database/repositories/setting.h"
#include "database/repositories/summary.h"
#include "database/repositories/user_preferences.h"
#include "ipc/state_registry.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "net/http_client.h"
#include "notifications/notification.h"
#include "notifications/notification_manager.h"
#include "platform/app_credentials.h"
#include "platform/credential_store.h"
#include "preferences/language_preference.h"
#include "runtime/runtime.h"
#include "summary/processor.h"
#include "summary/processor_text.h"
#include "system/orphan_finalizer.h"
#include "translation/checks.h"
#include "translation/layer.h"
#include "utils/text.h"

namespace summary {
namespace {

constexpr std::string_view kModule = "summary::service";
constexpr std::string_view kCloudUnavailable =
    "The cloud summary is unavailable right now. Please try again.";

namespace repo = database::repositories;
using llm_client::LLMProvider;

const std::vector<std::string> kLecturePaths = {
    "title",
    "topic",
    "key_concepts[].term",
    "key_concepts[].explanation",
    "definitions[].term",
    "definitions[].definition",
    "examples_given[]",
    "homework_assignments[].description",
    "homework_assignments[].due_date_hint",
    "exam_topics_mentioned[]",
    "questions_to_review[]",
};

// The job's result found no row to land in: the meeting was deleted while the job ran.
void log_meeting_gone(const std::string& meeting_id) {
    logging::warn(kModule, "Meeting {} was deleted while its summary ran; the summary is dropped",
                  meeting_id);
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// Unreserved characters stay; everything else is %XX, so an id cannot change the path.
std::string percent_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

std::string trim_trailing_slash(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

void emit_logged(const ipc::AppHandle& app, std::string_view name,
                 const nlohmann::ordered_json& payload, bool log_failure) {
    try {
        app.emit(name, payload);
    } catch (const std::exception& e) {
        if (log_failure) logging::warn(kModule, "Failed to emit {}: {}", name, e.what());
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The title write of a summary that brought a non-empty name.
void apply_title(const database::Pool& pool, const JobRequest& request, const std::string& name,
                 std::string_view regeneration_dash) {
    if (request.is_regeneration) {
        logging::info(kModule,
                      "📝 Skipping AI title update {} regeneration preserves existing title for {}",
                      regeneration_dash, request.meeting_id);
        return;
    }
    auto user_set = repo::MeetingsRepository::is_title_user_set(pool, request.meeting_id);
    if (!user_set || *user_set) {
        logging::info(kModule, "📝 Skipping AI title update - user has manually set title for {}",
                      request.meeting_id);
        return;
    }
    logging::info(kModule, "📝 Updating meeting name to '{}' for meeting_id: {}", name,
                  request.meeting_id);
    if (auto updated =
            repo::MeetingsRepository::update_meeting_title(pool, request.meeting_id, name);
        !updated) {
        logging::error(kModule, "⚠️ Failed to update meeting name for {}: {}",
                       request.meeting_id, updated.error());
    }
}

Result<net::HttpResponse> post_json(const std::string& url, const BackendConnection& connection,
                                    std::string body, std::chrono::milliseconds timeout) {
    net::HttpRequest http;
    http.url = url;
    http.method = "POST";
    http.headers = {{"Authorization", "Bearer " + *connection.access_token},
                    {"x-api-key", *connection.api_key},
                    {"Content-Type", "application/json"}};
    http.body = std::move(body);
    http.timeout = timeout;
    // The token goes only to the configured origin, over https unless that is loopback.
    http.schemes = net::Schemes::HttpsOrLoopbackHttp;
    http.redirects = net::Redirects::SameOrigin;
    return net::send(http);
}

}  // namespace

BackendConnection read_backend_connection(const ipc::AppHandle& app) {
    BackendConnection out;
    out.base_url = api::get_backend_url(app);
    out.access_token = api::get_auth_token_from_store(app);
    out.api_key = api::get_quorveth_api_key_from_store(app);
    return out;
}

ServiceHooks default_service_hooks() {
    ServiceHooks hooks;
    hooks.backend = read_backend_connection;
    return hooks;
}

void SummaryService::update_process_failed(const database::Pool& pool,
                                           const std::string& meeting_id,
                                           const std::string& message) {
    logging::error(kModule, "❌ Processing failed for meeting_id {}: {}", meeting_id, message);
    if (auto failed =
            repo::SummaryProcessesRepository::update_process_failed(pool, meeting_id, message);
        !failed) {
        logging::error(kModule, "⚠️ Failed to update DB status to failed for {}: {}",
                       meeting_id, failed.error());
    }
    if (auto state = repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "failed");
        !state) {
        logging::error(kModule, "⚠️ Failed to set auto_summary_state to failed for {}: {}",
                       meeting_id, state.error());
    }
}

runtime::Task<void> SummaryService::process_transcript_background(ipc::AppHandle app,
                                                                  database::Pool pool,
                                                                  JobRequest request) {
    auto lookup = [&pool, &request] {
        return repo::MeetingsRepository::is_private(pool, request.meeting_id);
    };
    auto is_private = co_await runtime::spawn_blocking(std::move(lookup));
    if (is_private && *is_private) {
        co_await local_ai::private_job(process_transcript_job(app, pool, std::move(request)));
    } else {
        co_await process_transcript_job(app, pool, std::move(request));
    }
}

runtime::Task<Result<bool>> SummaryService::try_cloud_summarize(ipc::AppHandle app,
                                                                database::Pool pool,
                                                                JobRequest request) {
    BackendConnection connection = m_hooks.backend ? m_hooks.backend(app) : BackendConnection{};
    connection.base_url = non_empty(connection.base_url);
    connection.access_token = non_empty(connection.access_token);
    connection.api_key = non_empty(connection.api_key);
    if (!connection.base_url || !connection.access_token) co_return false;
    if (!connection.api_key) {
        logging::warn(
            kModule,
            "☁️ No quorveth api key in store — cannot authenticate cloud summarize; "
            "using local");
        co_return false;
    }
    const std::string base = trim_trailing_slash(*connection.base_url);
    const auto& id = request.meeting_id;

    nlohmann::ordered_json meeting;
    meeting["id"] = id;
    meeting["title"] = "Untitled Meeting";
    meeting["tags"] = nlohmann::ordered_json::array();
    meeting["is_private"] = false;
    meeting["title_user_set"] = false;
    meeting["status"] = "completed";
    nlohmann::ordered_json push;
    push["meetings"] = nlohmann::ordered_json::array({meeting});
    for (const char* key : {"transcripts", "summaries", "folders", "templates", "user_notes"})
        push[key] = nlohmann::ordered_json::array();
    auto presync = [&] {
        return post_json(fmt::format("{}/api/v1/sync/push", base), connection, push.dump(),
                         m_hooks.backend_timeout);
    };
    auto pushed = co_await runtime::spawn_blocking(std::move(presync));
    if (!pushed) co_return error("Pre-sync failed: " + pushed.error());
    if (pushed->status < 200 || pushed->status > 299) {
        logging::warn(kModule, "☁️ Pre-sync returned {}, continuing with summarize",
                      net::status_line(pushed->status));
    } else {
        logging::info(kModule, "☁️ Pre-synced meeting {} to backend", id);
    }

    nlohmann::ordered_json body;
    body["transcript"] = request.text;
    body["template_id"] = request.template_id.empty() ? "standard_meeting" : request.template_id;
    body["custom_prompt"] = request.custom_prompt;
    body["user_notes_markdown"] = request.user_notes_markdown;
    body["model_provider"] = request.model;
    body["model_name"] = request.model_name;
    auto summarize = [&] {
        return post_json(fmt::format("{}/api/v1/meetings/{}/summarize", base, percent_encode(id)),
                         connection, body.dump(), m_hooks.backend_timeout);
    };
    auto answered = co_await runtime::spawn_blocking(std::move(summarize));
    if (!answered) co_return error("Summarize request failed: " + answered.error());
    if (answered->status < 200 || answered->status > 299)
        co_return error(fmt::format("Summarize returned {}: {}", net::status_line(answered->status),
                                    answered->body));
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(answered->body);
    } catch (const std::exception& e) {
        co_return error(fmt::format("Failed to parse summarize response: {}", e.what()));
    }
    if (!reply.is_object() || !reply.contains("data"))
        co_return error(std::string("Missing 'data' in response"));
    const auto& data = reply["data"];
    std::string markdown;
    std::optional<std::string> name;
    if (data.is_object()) {
        if (auto m = data.find("markdown"); m != data.end() && m->is_string()) markdown = *m;
        if (auto n = data.find("meeting_name"); n != data.end() && n->is_string())
            name = n->get<std::string>();
    }
    logging::info(
        kModule,
        "☁️ Cloud summarization complete for {}. Markdown length: {}, meeting_name: {}", id,
        markdown.size(), name ? fmt::format("Some(\"{}\")", *name) : "None");

    auto store = [&]() -> Result<bool> {
        if (name && !name->empty()) apply_title(pool, request, *name, "—");
        if (name) markdown = processor::strip_title_heading(markdown);
        nlohmann::ordered_json result;
        result["markdown"] = markdown;
        result["generated_at"] = database::format_rfc3339(database::now_utc());
        result["meeting_name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json();
        auto saved =
            repo::SummaryProcessesRepository::update_process_completed(pool, id, result, 1, 0.0);
        if (!saved) {
            logging::error(kModule, "⚠️ Failed to save cloud summary for {}: {}", id,
                           saved.error());
            return error("Failed to save cloud summary: " + saved.error());
        }
        if (!*saved) return false;
        if (auto state = repo::MeetingsRepository::set_auto_summary_state(pool, id, "completed");
            !state) {
            logging::error(kModule, "⚠️ Failed to set auto_summary_state for {}: {}", id,
                           state.error());
        }
        return true;
    };
    auto stored = co_await runtime::spawn_blocking(std::move(store));
    if (!stored) co_return error(stored.error());
    if (!*stored) {
        // Done all the same: there is nothing left to summarise or to announce.
        log_meeting_gone(id);
        co_return true;
    }
    emit_logged(app, "summary-completed", {{"meeting_id", id}, {"source", "cloud"}}, false);
    logging::info(kModule, "☁️ Cloud summary saved and event emitted for {}", id);
    co_return true;
}

namespace {

// The job's database touches, each on the blocking pool. Lifetime: one job.
class JobRows {
public:
    JobRows(database::Pool pool, std::string meeting_id)
        : m_pool(std::move(pool)), m_meeting_id(std::move(meeting_id)) {}

    const database::Pool& pool() const { return m_pool; }

    runtime::Task<Result<repo::MeetingDetails>> meeting() const {
        auto read = [this] { return repo::MeetingsRepository::get_meeting(m_pool, m_meeting_id); };
        co_return co_await runtime::spawn_blocking(std::move(read));
    }
    runtime::Task<Result<std::optional<std::string>>> api_key(platform::CredentialStore& keys,
                                                              const std::string& provider) const {
        auto read = [this, &keys, &provider] {
            return repo::SettingsRepository::get_api_key(m_pool, keys, provider);
        };
        co_return co_await runtime::spawn_blocking(std::move(read));
    }
    runtime::Task<void> apply_title(const JobRequest& request, const std::string& name) const {
        auto write = [this, &request, &name] { summary::apply_title(m_pool, request, name, "-"); };
        co_await runtime::spawn_blocking(std::move(write));
    }
    runtime::Task<bool> translation_enabled() const {
        auto read = [this] { return repo::translation_layer::get_enabled(m_pool); };
        co_return co_await runtime::spawn_blocking(std::move(read));
    }
    // False when the meeting's row is gone.
    runtime::Task<Result<bool>> save_completed(const nlohmann::ordered_json& document,
                                               int64_t chunk_count, double duration) const {
        auto write = [this, &document, chunk_count, duration] {
            return repo::SummaryProcessesRepository::update_process_completed(
                m_pool, m_meeting_id, document, chunk_count, duration);
        };
        co_return co_await runtime::spawn_blocking(std::move(write));
    }
    runtime::Task<Result<void>> mark_completed() const {
        auto write = [this] {
            return repo::MeetingsRepository::set_auto_summary_state(m_pool, m_meeting_id,
                                                                    "completed");
        };
        co_return co_await runtime::spawn_blocking(std::move(write));
    }
    runtime::Task<void> mark_failed(std::string message) const {
        auto write = [this, &message] {
            SummaryService::update_process_failed(m_pool, m_meeting_id, message);
        };
        co_await runtime::spawn_blocking(std::move(write));
    }

private:
    const database::Pool m_pool;
    const std::string m_meeting_id;
};

// The provider and key the request names. Errors: the provider's, "Failed to retrieve api key
// for {} : {}", "Api key not found for {}" (the local model needs no key).
runtime::Task<Result<ModelSettings>> resolve_model(const ipc::AppHandle& app, const JobRows& rows,
                                                   const JobRequest& request) {
    auto provider = llm_client::provider_from_str(request.model);
    if (!provider) co_return error(provider.error());
    auto keys = platform::credential_store(app);
    auto key = co_await rows.api_key(*keys, request.model);
    if (!key)
        co_return error(
            fmt::format("Failed to retrieve api key for {} : {}", request.model, key.error()));
    std::string api_key;
    if (*key && !(*key)->empty())
        api_key = **key;
    else if (*provider != LLMProvider::TessaluneLLM)
        co_return error(fmt::format("Api key not found for {}", request.model));
    co_return ModelSettings{*provider, request.model_name, api_key};
}

// The notes of a job: their text, AI title and lecture notes, as they are stored.
struct Notes {
    std::string markdown;
    std::optional<std::string> name;
    std::optional<templates::lecture::LectureSummaryJson> lecture;
};

// Gives the meeting the notes' title (unless the user set one) and strips it from the text.
runtime::Task<void> take_title(const JobRows& rows, const JobRequest& request, Notes& notes) {
    notes.name = processor::extract_meeting_name_from_markdown(notes.markdown);
    if (!notes.name) co_return;
    if (!notes.name->empty()) co_await rows.apply_title(request, *notes.name);
    logging::info(kModule, "✂️ Stripping title from final_markdown");
    notes.markdown = processor::strip_title_heading(notes.markdown);
}

// The lecture notes as the translation walker takes them: null when they cannot be written
// as JSON text.
nlohmann::json walker_payload(const templates::lecture::LectureSummaryJson& lecture) {
    try {
        return nlohmann::json::parse(templates::lecture::write_lecture_json(lecture).dump());
    } catch (const nlohmann::json::exception& e) {
        logging::warn(kModule,
                      "[Translation] lecture_summary_json serialize failed: {} — walker "
                      "will receive empty payload + degrade gracefully",
                      e.what());
        return nullptr;
    }
}

// Translates the notes into the preferred language when the translation layer is on; a
// failed part keeps its original text.
runtime::Task<void> translate_notes(const ModelClient& client, const ModelSettings& settings,
                                    const JobRows& rows, const std::string& id, Notes& notes) {
    const std::string target = preferences::get_language_preference_internal();
    const bool translate = co_await rows.translation_enabled();
    if (!translate || translation::languages_match(target, "en")) co_return;
    logging::info(kModule, "[Translation] layer engaged for meeting_id={}, target_lang={}", id,
                  target);
    auto translated =
        co_await translation::translate_markdown_to(client, settings, notes.markdown, target);
    if (translated) {
        notes.markdown = std::move(*translated);
    } else {
        logging::warn(kModule,
                      "[Translation] markdown translation failed for {}: {} — keeping original", id,
                      translated.error());
    }
    if (!notes.lecture) co_return;
    auto walked = co_await translation::translate_json_values(
        client, settings, walker_payload(*notes.lecture), kLecturePaths, target);
    auto read = templates::lecture::read_lecture_json(walked);
    if (read) {
        notes.lecture = std::move(*read);
    } else {
        logging::warn(
            kModule, "[Translation] lecture_summary_json walk failed for {}: {} — keeping original",
            id, read.error());
    }
}

nlohmann::ordered_json notes_document(const Notes& notes) {
    nlohmann::ordered_json document;
    document["markdown"] = notes.markdown;
    document["generated_at"] = database::format_rfc3339(database::now_utc());
    document["meeting_name"] =
        notes.name ? nlohmann::ordered_json(*notes.name) : nlohmann::ordered_json();
    document["template"] = notes.lecture ? "lecture" : "meeting";
    document["lecture_summary_json"] = notes.lecture
                                           ? templates::lecture::write_lecture_json(*notes.lecture)
                                           : nlohmann::ordered_json();
    return document;
}

// Shows the notes-ready notification and tells the action items the notes are in.
runtime::Task<void> announce_notes(const ipc::AppHandle& app, const std::string& id,
                                   const std::optional<std::string>& name) {
    if (auto slot = app.state<notifications::ManagerSlot>()) {
        auto reading = slot->lock.read();
        auto guard = co_await reading;
        if (slot->manager) {
            auto note = notifications::Notification::notes_ready(name).with_action_url(
                fmt::format("/meeting-details?id={}", id));
            auto shown = co_await slot->manager->show_notification(std::move(note));
            if (!shown)
                logging::warn(kModule, "Failed to show notes-ready notification: {}",
                              shown.error());
        }
    }
    emit_logged(app, "action-items-extraction-ready", {{"meeting_id", id}}, true);
}

// The local pipeline: the model, the notes, their title and translation, stored and
// announced. Errors: the text the job is marked failed with.
runtime::Task<Result<void>> summarize_locally(const ipc::AppHandle& app, const ServiceHooks& hooks,
                                              const JobRows& rows, const JobRequest& request,
                                              std::chrono::steady_clock::time_point start) {
    const std::string& id = request.meeting_id;
    auto resolved = co_await resolve_model(app, rows, request);
    const ModelSettings settings = CO_TRY(std::move(resolved));
    ModelClient client;
    client.options.timeout = hooks.model_request_timeout;
    client.options.connect_timeout = hooks.model_connect_timeout;
    client.engine = hooks.engine;
    processor::SummaryInput input;
    input.transcript = request.text;
    input.custom_prompt = request.custom_prompt;
    input.template_id = request.template_id;
    input.token_threshold = settings.provider == LLMProvider::TessaluneLLM ? 4000 : 100000;
    input.user_notes = request.user_notes_markdown;
    input.meeting_id = id;
    auto generated =
        co_await processor::generate_meeting_summary(client, settings, input, rows.pool());
    if (!generated) co_return error(generated.error());
    const double duration = seconds_since(start);
    // A blank reply is no summary, whatever the pass count says.
    if (utils::is_blank(generated->markdown))
        co_return error("Summary generation failed: No content was processed.");
    logging::info(kModule,
                  "✓ Successfully processed {} chunks for meeting_id: {}. Duration: {:.2f}s",
                  generated->chunk_count, id, duration);
    logging::debug(kModule, "final markdown is {}", generated->markdown);

    Notes notes{std::move(generated->markdown), std::nullopt, std::move(generated->lecture_json)};
    co_await take_title(rows, request, notes);
    co_await translate_notes(client, settings, rows, id, notes);

    auto saved =
        co_await rows.save_completed(notes_document(notes), generated->chunk_count, duration);
    if (!saved) {
        logging::error(kModule, "⚠️ Failed to save completed process for {}: {}", id,
                       saved.error());
        // The row must not stay pending with no job behind it.
        co_return error("Failed to save summary: " + saved.error());
    }
    if (!*saved) {
        // No notes to announce: a notification would point at a meeting that is gone.
        log_meeting_gone(id);
        co_return Result<void>{};
    }
    logging::info(kModule, "💾 Summary saved successfully for meeting_id: {}", id);
    if (auto state = co_await rows.mark_completed(); !state) {
        logging::error(kModule, "⚠️ Failed to set auto_summary_state to completed for {}: {}",
                       id, state.error());
    }
    co_await announce_notes(app, id, notes.name);
    co_return Result<void>{};
}

}  // namespace

runtime::Task<void> SummaryService::process_transcript_job(ipc::AppHandle app, database::Pool pool,
                                                           JobRequest request) {
    const auto start = std::chrono::steady_clock::now();
    const std::string id = request.meeting_id;
    logging::info(kModule, "🚀 Starting background processing for meeting_id: {}", id);
    const JobRows rows(pool, id);

    auto meeting = co_await rows.meeting();
    if (meeting && !meeting->is_private) {
        logging::info(kModule,
                      "☁️ Meeting {} is non-private — attempting cloud summarization.", id);
        auto cloud = co_await try_cloud_summarize(app, pool, request);
        if (cloud && *cloud) co_return;
        if (cloud) {
            logging::info(kModule, "☁️ Cloud summarization not available for {}.", id);
        } else {
            logging::warn(kModule, "☁️ Cloud summarization failed for {}: {}.", id,
                          cloud.error());
        }
        if (local_ai::cloud_route_active()) {
            co_await rows.mark_failed(std::string(kCloudUnavailable));
            co_return;
        }
    }

    // The one failure exit of the local pipeline: the job is marked failed with its text.
    auto local = co_await summarize_locally(app, m_hooks, rows, request, start);
    if (!local) co_await rows.mark_failed(std::move(local).error());
}

void register_summary_jobs(ipc::StateRegistry& states, std::shared_ptr<SummaryService> service) {
    states.manage(service);
    auto jobs = std::make_shared<sys::SummaryJobs>();
    jobs->process_transcript_background = [service](ipc::AppHandle app, database::Pool pool,
                                                    sys::SummaryJob job) {
        JobRequest request;
        request.meeting_id = std::move(job.meeting_id);
        request.text = std::move(job.transcript_text);
        request.model = std::move(job.provider);
        request.model_name = std::move(job.model);
        request.template_id = std::move(job.template_id);
        request.user_notes_markdown = std::move(job.user_notes_markdown);
        return service->process_transcript_background(std::move(app), std::move(pool),
                                                      std::move(request));
    };
    states.manage(jobs);
}

}  // namespace summary
