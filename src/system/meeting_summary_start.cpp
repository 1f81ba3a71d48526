#include "system/meeting_summary_start.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/blocknote_markdown.h"
#include "database/repositories/meeting.h"
#include "database/repositories/setting.h"
#include "database/repositories/summary.h"
#include "database/repositories/transcript.h"
#include "database/repositories/user_notes.h"
#include "logging/log.h"
#include "platform/app_credentials.h"
#include "platform/credential_store.h"
#include "runtime/runtime.h"
#include "system/orphan_finalizer.h"
#include "utils/speaker_labels.h"
#include "utils/text.h"

namespace sys {
namespace {

namespace repo = database::repositories;
constexpr std::string_view kModule = "system";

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

void mark_failed(const database::Pool& pool, const std::string& meeting_id,
                 const std::string& reason) {
    // The job row was reset to PENDING: it must not stay there with no job behind it.
    (void)repo::SummaryProcessesRepository::update_process_failed(pool, meeting_id, reason);
    (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "failed");
}

}  // namespace

Result<std::vector<TranscriptLine>> read_transcript_lines(const database::Pool& pool,
                                                          const std::string& meeting_id) {
    auto connection = TRY(pool.acquire());
    auto statement = TRY(
        connection->prepare("SELECT speaker_id, transcript FROM transcripts WHERE meeting_id = ? "
                            "ORDER BY audio_start_time"));
    TRY(statement.bind_all(meeting_id));
    return statement.fetch_all([](const database::Row& row) -> Result<TranscriptLine> {
        return TranscriptLine{TRY(row.get<std::optional<std::string>>("speaker_id")),
                              TRY(row.get<std::string>("transcript"))};
    });
}

std::string transcript_text(const database::Pool& pool, const std::string& meeting_id,
                            const std::vector<TranscriptLine>& lines, Finalizer finalizer) {
    std::vector<utils::SpeakerSegment> segments;
    for (const auto& line : lines) segments.push_back({line.speaker_id, line.text});
    if (utils::has_speaker_labels(segments)) {
        auto names = utils::parse_speaker_names(read_speaker_names(pool, meeting_id));
        return utils::build_labeled_transcript(segments, names ? &*names : nullptr);
    }
    // An orphaned meeting whose lines are all empty has no text, not a run of blank lines.
    if (finalizer == Finalizer::OrphanedMeeting &&
        std::all_of(lines.begin(), lines.end(), [](const auto& l) { return l.text.empty(); }))
        return {};
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "\n\n";
        text += lines[i].text;
    }
    return text;
}

std::string notes_markdown(const database::Pool& pool, const std::string& meeting_id,
                           Finalizer finalizer) {
    const bool save = finalizer == Finalizer::TranscriptSave;
    auto notes = repo::UserNotesRepository::get_user_notes(pool, meeting_id);
    if (!notes) {
        logging::warn(kModule, "{}Failed to read user notes for {}: {}", save ? "⚠️ " : "",
                      meeting_id, notes.error());
        return {};
    }
    const std::string_view mark = save ? "📝 " : "";
    if (!notes->exists || !notes->content_json) {
        logging::info(kModule, "{}No user notes found for {}", mark, meeting_id);
        return {};
    }
    auto document = nlohmann::json::parse(*notes->content_json, nullptr, false);
    if (document.is_discarded()) document = nlohmann::json::array();
    auto markdown = api::blocknote_to_markdown(document);
    if (utils::is_blank(markdown)) {
        logging::info(kModule, "{}User notes exist but empty for {}", mark, meeting_id);
        return {};
    }
    logging::info(kModule, "{}Found user notes for {} ({} chars markdown)", mark, meeting_id,
                  markdown.size());
    return markdown;
}

void start_automatic_summary(const ipc::AppHandle& app, const database::Pool& pool,
                             const std::string& meeting_id, const std::string& text,
                             Finalizer finalizer) {
    const bool save = finalizer == Finalizer::TranscriptSave;
    auto requested = repo::MeetingsRepository::try_transition_auto_summary_state(
        pool, meeting_id, {std::nullopt, std::string("failed")}, "requested");
    bool moved_to_requested = requested && *requested;
    if (!moved_to_requested) {
        if (save)
            logging::info(kModule,
                          "auto_summary_state not set to 'requested' for {} (already in "
                          "progress or complete)",
                          meeting_id);
        else
            logging::info(kModule,
                          "auto_summary_state not set to 'requested' for {} (already in "
                          "progress/complete)",
                          meeting_id);
    }
    auto keys = platform::credential_store(app);
    auto config = repo::SettingsRepository::get_model_config(pool, *keys);
    if (!config) {
        logging::error(kModule, "Failed to get model config: {}", config.error());
        return;
    }
    if (!*config || (*config)->model.empty()) {
        if (save)
            logging::info(
                kModule,
                "⚠️ No model configured, setting auto_summary_state to 'completed' for {}",
                meeting_id);
        else
            logging::info(kModule,
                          "No model configured, setting auto_summary_state to 'completed' for {}",
                          meeting_id);
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "completed");
        return;
    }
    if (save)
        logging::info(kModule, "✅ Model configured ({}), checking if should auto-generate for {}",
                      (*config)->model, meeting_id);
    if (text.empty()) {
        // Nothing to summarise: a request made above would otherwise wait for a job that
        // is never started.
        logging::info(kModule, "No transcript text to summarize for {}", meeting_id);
        if (moved_to_requested) {
            (void)repo::MeetingsRepository::try_transition_auto_summary_state(
                pool, meeting_id, {std::string("requested")}, "completed");
        }
        return;
    }
    // The one gate: of two overlapping finalisations only one moves the state on.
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
                   setting.model, {},   notes_markdown(pool, meeting_id, finalizer)};
    auto template_id = repo::MeetingsRepository::get_template_id(pool, meeting_id);
    if (template_id && *template_id) job.template_id = **template_id;
    const std::string shown_template = job.template_id.empty() ? "default" : job.template_id;
    if (save)
        logging::info(kModule,
                      "🚀 Spawning background summary task for {} with model {} (template: {})",
                      meeting_id, job.model, shown_template);
    else
        logging::info(kModule,
                      "Spawning background summary task for orphaned meeting {} with model {} "
                      "(template: {})",
                      meeting_id, job.model, shown_template);
    auto jobs = app.state<SummaryJobs>();
    if (!jobs || !jobs->process_transcript_background) {
        logging::error(kModule, "Summary service is not available; summary of {} not started",
                       meeting_id);
        mark_failed(pool, meeting_id, "summary service is not available");
        return;
    }
    runtime::spawn(jobs->process_transcript_background(app, pool, std::move(job)));
}

}  // namespace sys
