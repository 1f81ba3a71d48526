#include "action_items/service.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "action_items/extractor.h"
#include "database/manager.h"
#include "database/repositories/action_item.h"
#include "database/repositories/meeting.h"
#include "database/repositories/setting.h"
#include "database/repositories/user_preferences.h"
#include "local_ai/local_ai.h"
#include "logging/log.h"
#include "platform/app_credentials.h"
#include "platform/credential_store.h"
#include "preferences/language_preference.h"
#include "prompts/prompt_cache.h"
#include "runtime/runtime.h"
#include "translation/checks.h"
#include "translation/layer.h"
#include "utils/speaker_labels.h"

namespace action_items {
namespace {

constexpr std::string_view kModule = "action_items::service";

namespace repo = database::repositories;
using extractor::ActionItemExtracted;
using Json = nlohmann::ordered_json;
using summary::llm_client::LLMProvider;

Result<std::vector<utils::SpeakerSegment>> read_segments(database::Connection& connection,
                                                         std::string_view meeting_id) {
    auto statement = TRY(
        connection.prepare("SELECT speaker_id, transcript FROM transcripts WHERE meeting_id = ? "
                           "ORDER BY timestamp ASC, id ASC"));
    TRY(statement.bind_all(meeting_id));
    return statement.fetch_all([](const database::Row& row) -> Result<utils::SpeakerSegment> {
        utils::SpeakerSegment segment;
        segment.speaker_id = TRY(row.get<std::optional<std::string>>("speaker_id"));
        segment.text = TRY(row.get<std::string>("transcript"));
        return segment;
    });
}

Result<std::optional<std::string>> read_text(database::Connection& connection, std::string_view sql,
                                             std::string_view meeting_id, std::string_view column) {
    auto statement = TRY(connection.prepare(sql));
    TRY(statement.bind_all(meeting_id));
    auto found = TRY(statement.fetch_optional([column](const database::Row& row) {
        return row.get<std::optional<std::string>>(column);
    }));
    if (!found) return std::optional<std::string>();
    return *found;
}

Result<void> mark_running(const database::Pool& pool, const std::string& meeting_id) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO action_item_extractions (meeting_id, status) VALUES (?1, 'running') "
        "ON CONFLICT(meeting_id) DO UPDATE SET status = 'running', error = NULL, "
        "raw_result = NULL, item_count = 0, updated_at = datetime('now')",
        meeting_id));
    return {};
}

// The event's items: each stored item with its new id.
Json event_payload(const std::string& meeting_id, const std::vector<std::string>& ids,
                   const std::vector<repo::NewActionItem>& items) {
    Json list = Json::array();
    for (size_t i = 0; i < items.size() && i < ids.size(); ++i) {
        list.push_back(
            Json{{"id", ids[i]}, {"text", items[i].text}, {"priority", items[i].priority}});
    }
    return Json{{"meetingId", meeting_id}, {"items", std::move(list)}, {"count", items.size()}};
}

void emit_extracted(const ipc::AppHandle& app, const Json& payload) {
    app.emit_ordered("action-items-extracted", payload);
}

std::vector<repo::NewActionItem> to_stored(const std::vector<ActionItemExtracted>& items) {
    std::vector<repo::NewActionItem> stored;
    for (size_t i = 0; i < items.size(); ++i) {
        stored.push_back({items[i].text, extractor::normalize_priority(items[i].priority),
                          static_cast<int64_t>(i)});
    }
    return stored;
}

// Whether the meeting's jobs run in the private scope; a missing row or a failure is not.
runtime::Task<bool> meeting_is_private(const database::Pool& pool, const std::string& meeting_id) {
    auto read = [&pool, &meeting_id] {
        return repo::MeetingsRepository::is_private(pool, meeting_id);
    };
    auto found = co_await runtime::spawn_blocking(std::move(read));
    co_return found&&* found;
}

// The items' texts in the user's language when the translation layer asks for it; the
// originals on any failure.
runtime::Task<std::vector<ActionItemExtracted>> translate_items(
    const database::Pool& pool, const summary::ModelClient& client,
    const summary::ModelSettings& settings, const std::string& meeting_id,
    std::vector<ActionItemExtracted> items) {
    auto enabled_check = [&pool] { return repo::translation_layer::get_enabled(pool); };
    const bool enabled = co_await runtime::spawn_blocking(std::move(enabled_check));
    std::string target = preferences::get_language_preference_internal();
    if (target.empty()) target = "en";
    if (!enabled || translation::languages_match(target, "en")) co_return items;
    logging::info(kModule,
                  "[Translation] action_items walk engaged for meeting_id={}, target_lang={}, "
                  "n_items={}",
                  meeting_id, target, items.size());
    nlohmann::json value = nlohmann::json(extractor::to_json(items));
    std::vector<std::string> paths{"[].text"};
    auto walked = co_await translation::translate_json_values(client, settings, std::move(value),
                                                              std::move(paths), target);
    if (!walked.is_array()) co_return items;
    auto read = extractor::from_json(Json(walked));
    if (!read || read->size() != items.size()) co_return items;
    co_return std::move(*read);
}

runtime::Task<void> extract_if_meeting_exists(ipc::AppHandle app, database::Pool pool,
                                              std::string meeting_id) {
    auto exists = [&pool, &meeting_id]() -> Result<bool> {
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare("SELECT 1 AS n FROM meetings WHERE id = ?"));
        TRY(statement.bind_all(meeting_id));
        return TRY(statement.step());
    };
    auto found = co_await runtime::spawn_blocking(std::move(exists));
    if (!found || !*found) {
        logging::warn(kModule, "action-items-extraction-ready for unknown meeting {}, ignored",
                      meeting_id);
        co_return;
    }
    co_await ActionItemsService::extract_background(std::move(app), std::move(pool),
                                                    std::move(meeting_id));
}

}  // namespace

ipc::ListenerId listen_for_extraction_ready(const ipc::AppHandle& app, database::Pool pool) {
    return app.events().listen("action-items-extraction-ready", [app,
                                                                 pool](const ipc::Event& event) {
        if (event.origin != ipc::Origin::Native) {
            logging::warn(kModule, "action-items-extraction-ready from a page, ignored");
            return;
        }
        nlohmann::json payload = event.payload ? nlohmann::json(*event.payload) : nlohmann::json();
        if (payload.is_string()) {
            auto text = payload.get<std::string>();
            auto parsed = nlohmann::json::parse(text, nullptr, false);
            if (parsed.is_discarded()) {
                logging::warn(kModule, "Malformed action-items-extraction-ready payload: {}", text);
                return;
            }
            payload = std::move(parsed);
        }
        if (!payload.is_object()) return;
        auto id = payload.find("meeting_id");
        if (id == payload.end() || !id->is_string()) return;
        runtime::spawn(extract_if_meeting_exists(app, pool, id->get<std::string>()));
    });
}

summary::ModelClient model_client(const ipc::AppHandle& app) {
    ServiceHooks hooks;
    if (auto managed = app.state<ServiceHooks>()) hooks = *managed;
    summary::ModelClient client;
    client.options.connect_timeout = hooks.connect_timeout;
    client.options.timeout = hooks.request_timeout;
    client.engine = hooks.engine;
    return client;
}

Result<std::optional<std::string>> ActionItemsService::get_full_transcript(
    const database::Pool& pool, std::string_view meeting_id) {
    auto connection = TRY(pool.acquire());
    auto segments = read_segments(*connection, meeting_id);
    if (!segments) return error("Failed to query transcripts: " + segments.error());
    if (utils::has_speaker_labels(*segments)) {
        auto names = read_text(*connection, "SELECT speaker_names FROM meetings WHERE id = ?",
                               meeting_id, "speaker_names");
        if (!names) return error("Failed to query speaker_names: " + names.error());
        auto parsed = utils::parse_speaker_names(*names);
        auto labelled = utils::build_labeled_transcript(*segments, parsed ? &*parsed : nullptr);
        if (!utils::is_blank(labelled)) {
            logging::info(kModule,
                          "📝 Using speaker-labeled transcript for meeting {} ({} segments)",
                          meeting_id, segments->size());
            return std::optional<std::string>(std::move(labelled));
        }
    }
    auto chunks =
        read_text(*connection, "SELECT transcript_text FROM transcript_chunks WHERE meeting_id = ?",
                  meeting_id, "transcript_text");
    if (!chunks) return error("Failed to query transcript_chunks: " + chunks.error());
    if (*chunks && !utils::is_blank(**chunks)) return *chunks;
    logging::info(kModule,
                  "📝 No transcript_chunks entry for meeting {}, falling back to transcripts table",
                  meeting_id);
    if (segments->empty()) return std::optional<std::string>();
    std::string joined;
    for (size_t i = 0; i < segments->size(); ++i) {
        if (i) joined += '\n';
        joined += (*segments)[i].text;
    }
    if (utils::is_blank(joined)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(joined));
}

Result<summary::ModelSettings> ActionItemsService::get_llm_config(const database::Pool& pool,
                                                                  platform::CredentialStore& keys) {
    auto row = repo::SettingsRepository::get_model_config(pool, keys);
    if (!row) return error("Failed to read model config: " + row.error());
    if (!*row) return error("No model configuration found");
    summary::ModelSettings settings;
    settings.provider = TRY(summary::llm_client::provider_from_str((*row)->provider));
    settings.model = (*row)->model;
    if (settings.provider == LLMProvider::TessaluneLLM) return settings;
    auto key = repo::SettingsRepository::get_api_key(pool, keys, (*row)->provider);
    if (!key) return error("Failed to get API key: " + key.error());
    if (!*key || (*key)->empty()) return error("No API key configured for " + (*row)->provider);
    settings.api_key = **key;
    return settings;
}

runtime::Task<void> ActionItemsService::extract_background(ipc::AppHandle app, database::Pool pool,
                                                           std::string meeting_id) {
    const bool is_private = co_await meeting_is_private(pool, meeting_id);
    auto job = extract_job(app, pool, meeting_id);
    if (is_private) {
        co_await local_ai::private_job(std::move(job));
    } else {
        co_await std::move(job);
    }
}

runtime::Task<void> ActionItemsService::extract_job(ipc::AppHandle app, database::Pool pool,
                                                    std::string meeting_id) {
    logging::info(kModule, "🎯 Starting action items extraction for meeting: {}", meeting_id);
    auto read_transcript = [&pool, &meeting_id] { return get_full_transcript(pool, meeting_id); };
    auto transcript = co_await runtime::spawn_blocking(std::move(read_transcript));
    if (!transcript) {
        logging::error(kModule, "❌ Failed to read transcript for meeting {}: {}", meeting_id,
                       transcript.error());
        co_return;
    }
    if (!*transcript) {
        logging::info(kModule,
                      "📭 No transcript found for meeting {}, skipping action items extraction",
                      meeting_id);
        co_return;
    }
    auto keys = platform::credential_store(app);
    auto read_config = [&pool, &keys] { return get_llm_config(pool, *keys); };
    auto settings = co_await runtime::spawn_blocking(std::move(read_config));
    if (!settings) {
        logging::warn(kModule, "⚠️ No LLM configured, skipping action items extraction: {}",
                      settings.error());
        co_return;
    }
    auto mark = [&pool, &meeting_id] { return mark_running(pool, meeting_id); };
    if (auto marked = co_await runtime::spawn_blocking(std::move(mark)); !marked) {
        logging::error(kModule, "❌ Failed to create extraction record: {}", marked.error());
        co_return;
    }
    const auto client = model_client(app);
    auto items =
        co_await extractor::extract_action_items(client, *settings, std::move(**transcript));
    if (!items) {
        logging::error(kModule, "❌ Action items extraction failed for meeting {}: {}", meeting_id,
                       items.error());
        auto fail = [&pool, &meeting_id, text = items.error()] {
            return repo::ActionItemsRepository::update_extraction_failed(pool, meeting_id, text);
        };
        (void)co_await runtime::spawn_blocking(std::move(fail));
        co_return;
    }
    if (items->empty()) {
        logging::info(kModule, "📭 No action items found for meeting {}", meeting_id);
        auto complete = [&pool, &meeting_id] {
            return repo::ActionItemsRepository::update_extraction_completed(pool, meeting_id, "[]",
                                                                            0);
        };
        (void)co_await runtime::spawn_blocking(std::move(complete));
        co_return;
    }
    const auto count = static_cast<int64_t>(items->size());
    logging::info(kModule, "✅ Found {} action items for meeting {}", count, meeting_id);
    auto translated =
        co_await translate_items(pool, client, *settings, meeting_id, std::move(*items));
    auto stored = to_stored(translated);
    Json raw = Json::array();
    for (const auto& item : stored)
        raw.push_back(Json{{"text", item.text}, {"priority", item.priority}});
    const std::string raw_result = raw.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto insert = [&pool, &meeting_id, &stored] {
        return repo::ActionItemsRepository::insert_batch(pool, meeting_id, stored);
    };
    auto ids = co_await runtime::spawn_blocking(std::move(insert));
    if (!ids) {
        logging::error(kModule, "❌ Failed to insert action items: {}", ids.error());
        auto fail = [&pool, &meeting_id, text = "Failed to insert items: " + ids.error()] {
            return repo::ActionItemsRepository::update_extraction_failed(pool, meeting_id, text);
        };
        (void)co_await runtime::spawn_blocking(std::move(fail));
        co_return;
    }
    auto complete = [&pool, &meeting_id, &raw_result, count] {
        return repo::ActionItemsRepository::update_extraction_completed(pool, meeting_id,
                                                                        raw_result, count);
    };
    (void)co_await runtime::spawn_blocking(std::move(complete));
    emit_extracted(app, event_payload(meeting_id, *ids, stored));
    logging::info(kModule, "📣 Emitted action-items-extracted event for meeting {}", meeting_id);
}

runtime::Task<void> ActionItemsService::scan_background(ipc::AppHandle app, database::Pool pool,
                                                        std::string meeting_id,
                                                        std::vector<std::string> existing) {
    const bool is_private = co_await meeting_is_private(pool, meeting_id);
    auto job = scan_job(app, pool, meeting_id, std::move(existing));
    if (is_private) {
        co_await local_ai::private_job(std::move(job));
    } else {
        co_await std::move(job);
    }
}

runtime::Task<void> ActionItemsService::scan_job(ipc::AppHandle app, database::Pool pool,
                                                 std::string meeting_id,
                                                 std::vector<std::string> existing) {
    logging::info(kModule, "🔎 Scanning for additional action items for meeting: {} ({} existing)",
                  meeting_id, existing.size());
    auto read_transcript = [&pool, &meeting_id] { return get_full_transcript(pool, meeting_id); };
    auto transcript = co_await runtime::spawn_blocking(std::move(read_transcript));
    if (!transcript) {
        logging::error(kModule, "❌ Failed to read transcript for meeting {}: {}", meeting_id,
                       transcript.error());
        co_return;
    }
    if (!*transcript) {
        logging::info(kModule, "📭 No transcript found for meeting {}, skipping scan", meeting_id);
        co_return;
    }
    auto keys = platform::credential_store(app);
    auto read_config = [&pool, &keys] { return get_llm_config(pool, *keys); };
    auto settings = co_await runtime::spawn_blocking(std::move(read_config));
    if (!settings) {
        logging::warn(kModule, "⚠️ No LLM configured, skipping scan: {}", settings.error());
        co_return;
    }
    std::string exclusion;
    if (!existing.empty()) {
        exclusion =
            "\n\nIMPORTANT: The following action items already exist. Do NOT include any of these "
            "or items that are essentially the same:\n";
        for (size_t i = 0; i < existing.size(); ++i) {
            if (i) exclusion += '\n';
            exclusion += fmt::format("{}. {}", i + 1, existing[i]);
        }
    }
    auto user = fmt::format("Extract all action items from this meeting transcript:{}\n\n{}",
                            exclusion, **transcript);
    auto system = prompts::get(prompts::PromptKey::ActionItemsScanSystem, "en");
    const auto client = model_client(app);
    const Json empty{{"meetingId", meeting_id}, {"items", Json::array()}, {"count", 0}};
    auto reply =
        co_await summary::call_model(client, *settings, std::move(system), std::move(user), 0.3);
    if (!reply) {
        logging::error(kModule, "❌ Scan failed for meeting {}: {}", meeting_id, reply.error());
        emit_extracted(app, empty);
        co_return;
    }
    logging::info(kModule, "📋 Scan response: {} bytes", reply->size());
    auto items = extractor::parse_action_items_response(*reply);
    if (!items) {
        logging::error(kModule, "❌ Failed to parse scan response: {}", items.error());
        emit_extracted(app, empty);
        co_return;
    }
    if (items->empty()) {
        logging::info(kModule, "📭 Scan found no additional items for meeting {}", meeting_id);
        emit_extracted(app, empty);
        co_return;
    }
    logging::info(kModule, "✅ Scan found {} additional items for meeting {}", items->size(),
                  meeting_id);
    auto stored = to_stored(*items);
    auto insert = [&pool, &meeting_id, &stored] {
        return repo::ActionItemsRepository::insert_batch(pool, meeting_id, stored);
    };
    auto ids = co_await runtime::spawn_blocking(std::move(insert));
    if (!ids) {
        logging::error(kModule, "❌ Failed to insert scanned items: {}", ids.error());
        co_return;
    }
    auto complete = [&pool, &meeting_id, count = static_cast<int64_t>(stored.size())] {
        return repo::ActionItemsRepository::update_extraction_completed(pool, meeting_id, "[]",
                                                                        count);
    };
    (void)co_await runtime::spawn_blocking(std::move(complete));
    emit_extracted(app, event_payload(meeting_id, *ids, stored));
}

}  // namespace action_items
