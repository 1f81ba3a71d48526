#include "system/orphan_finalizer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/blocknote_markdown.h"
#include "database/repositories/meeting.h"
#include "database/repositories/setting.h"
#include "database/repositories/summary.h"
#include "database/repositories/transcript.h"
#include "database/repositories/user_notes.h"
#include "database/repositories/user_preferences.h"
#include "logging/log.h"
#include "platform/credential_store.h"
#include "runtime/runtime.h"
#include "utils/speaker_labels.h"
#include "version.h"

namespace sys {
namespace {

namespace repo = database::repositories;
constexpr std::string_view kModule = "system";

struct Row {
    std::optional<std::string> speaker_id;
    std::string text;
};

Result<std::vector<Row>> read_rows(const database::Pool& pool, const std::string& meeting_id) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(connection->prepare(
        "SELECT speaker_id, transcript, audio_start_time FROM transcripts WHERE meeting_id = ? "
        "ORDER BY audio_start_time"));
    TRY(statement.bind_all(meeting_id));
    return statement.fetch_all([](const database::Row& row) -> Result<Row> {
        return Row{TRY(row.get<std::optional<std::string>>("speaker_id")),
                   TRY(row.get<std::string>("transcript"))};
    });
}

std::optional<std::string> read_speaker_names(const database::Pool& pool,
                                              const std::string& meeting_id) {
    auto read = [&]() -> Result<std::optional<std::string>> {
        auto connection = TRY(pool.acquire());
        auto statement =
            TRY(connection->prepare("SELECT speaker_names FROM meetings WHERE id = ?"));
        TRY(statement.bind_all(meeting_id));
        auto row = TRY(statement.fetch_optional([](const database::Row& r) {
            return r.get<std::optional<std::string>>("speaker_names");
        }));
        return row ? *row : std::nullopt;
    };
    auto names = read();
    return names ? *names : std::nullopt;
}

std::string build_text(const database::Pool& pool, const std::string& meeting_id,
                       const std::vector<Row>& rows) {
    std::vector<utils::SpeakerSegment> segments;
    for (const auto& row : rows) segments.push_back({row.speaker_id, row.text});
    if (utils::has_speaker_labels(segments)) {
        auto names = utils::parse_speaker_names(read_speaker_names(pool, meeting_id));
        return utils::build_labeled_transcript(segments, names ? &*names : nullptr);
    }
    // Segments that are all empty make no text at all, not a run of blank lines.
    bool all_empty =
        std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.text.empty(); });
    if (all_empty) return {};
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) text += "\n\n";
        text += rows[i].text;
    }
    return text;
}

std::string read_notes_markdown(const database::Pool& pool, const std::string& meeting_id) {
    auto notes = repo::UserNotesRepository::get_user_notes(pool, meeting_id);
    if (!notes) {
        logging::info(kModule, "Failed to read user notes for {}: {}", meeting_id, notes.error());
        return {};
    }
    if (!notes->exists || !notes->content_json) return {};
    auto document = nlohmann::json::parse(*notes->content_json, nullptr, false);
    auto markdown = api::blocknote_to_markdown(document);
    if (utils::trim(markdown).empty()) return {};
    logging::info(kModule, "Found user notes for {} ({} chars markdown)", meeting_id,
                  markdown.size());
    return markdown;
}

void mark_failed(const database::Pool& pool, const std::string& meeting_id,
                 const std::string& reason) {
    // The job row was reset to PENDING: it must not stay there with no job behind it.
    (void)repo::SummaryProcessesRepository::update_process_failed(pool, meeting_id, reason);
    (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "failed");
}

std::shared_ptr<platform::CredentialStore> credential_store(const ipc::AppHandle& app) {
    if (auto managed = app.state<platform::CredentialStore>()) return managed;
    return std::make_shared<platform::SecretServiceStore>(std::string(kIdentifier));
}

// Steps 6 to 8: request the summary and hand it to the summary service when one can run.
void start_summary(const ipc::AppHandle& app, const database::Pool& pool,
                   const std::string& meeting_id, const std::string& text) {
    auto requested = repo::MeetingsRepository::try_transition_auto_summary_state(
        pool, meeting_id, {std::nullopt, std::string("failed")}, "requested");
    bool moved_to_requested = requested && *requested;
    if (!moved_to_requested) {
        logging::info(kModule,
                      "auto_summary_state not set to 'requested' for {} (already in "
                      "progress/complete)",
                      meeting_id);
    }
    auto keys = credential_store(app);
    auto config = repo::SettingsRepository::get_model_config(pool, *keys);
    if (!config) {
        logging::error(kModule, "Failed to get model config: {}", config.error());
        return;
    }
    if (!*config || (*config)->model.empty()) {
        logging::info(kModule,
                      "No model configured, setting auto_summary_state to 'completed' for {}",
                      meeting_id);
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "completed");
        return;
    }
    if (text.empty()) {
        // Nothing to summarise: a request made above would otherwise wait for a job that
        // is never started.
        if (moved_to_requested) {
            (void)repo::MeetingsRepository::try_transition_auto_summary_state(
                pool, meeting_id, {std::string("requested")}, "completed");
        }
        return;
    }
    auto running = repo::MeetingsRepository::try_transition_auto_summary_state(
        pool, meeting_id, {std::string("requested")}, "running");
    if (!running || !*running) {
        logging::info(
            kModule, "Generation already in progress or complete for {} (atomic transition failed)",
            meeting_id);
        return;
    }
    if (auto reset = repo::SummaryProcessesRepository::create_or_reset_process(pool, meeting_id);
        !reset) {
        logging::error(kModule, "Failed to initialize summary process for {}: {}", meeting_id,
                       reset.error());
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "failed");
        return;
    }
    const auto& setting = **config;
    if (auto saved = repo::TranscriptChunksRepository::save_transcript_data(
            pool, meeting_id, text, setting.provider, setting.model, 40000, 1000);
        !saved) {
        logging::error(kModule, "Failed to save transcript chunks: {}", saved.error());
        mark_failed(pool, meeting_id, "Failed to save transcript chunks: " + saved.error());
        return;
    }
    SummaryJob job{meeting_id,    text, setting.provider,
                   setting.model, {},   read_notes_markdown(pool, meeting_id)};
    auto template_id = repo::MeetingsRepository::get_template_id(pool, meeting_id);
    if (template_id && *template_id) job.template_id = **template_id;
    logging::info(kModule,
                  "Spawning background summary task for orphaned meeting {} with model {} "
                  "(template: {})",
                  meeting_id, job.model, job.template_id.empty() ? "default" : job.template_id);
    auto jobs = app.state<SummaryJobs>();
    if (!jobs || !jobs->process_transcript_background) {
        logging::error(kModule, "Summary service is not available; summary of {} not started",
                       meeting_id);
        mark_failed(pool, meeting_id, "summary service is not available");
        return;
    }
    runtime::spawn(jobs->process_transcript_background(app, pool, std::move(job)));
}

}  // namespace

Result<void> finalize_orphaned_meeting(const ipc::AppHandle& app, const database::Pool& pool,
                                       const std::string& meeting_id) {
    logging::info(kModule, "Finalizing orphaned meeting: {}", meeting_id);
    auto rows = read_rows(pool, meeting_id);
    if (!rows) return error("Failed to get transcripts: " + rows.error());
    if (rows->empty()) {
        logging::info(kModule, "No transcripts found for orphaned meeting {}, marking as complete",
                      meeting_id);
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "completed");
        return repo::auto_pause::clear_paused_state(pool);
    }
    auto text = build_text(pool, meeting_id, *rows);
    logging::info(kModule, "Built transcript text for {} ({} segments, {} chars)", meeting_id,
                  rows->size(), text.size());
    start_summary(app, pool, meeting_id, text);

    nlohmann::json payload = nlohmann::json::object();
    payload["meeting_id"] = meeting_id;
    payload["success"] = true;
    payload["transcript_count"] = rows->size();
    app.emit("finalization-complete", payload);
    logging::info(kModule,
                  "Emitted finalization-complete for orphaned meeting_id: {}, transcript_count: {}",
                  meeting_id, rows->size());

    TRY(repo::auto_pause::clear_paused_state(pool));
    logging::info(kModule, "Finalized orphaned meeting: {}", meeting_id);
    return {};
}

}  // namespace sys
