#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/blocknote_markdown.h"
#include "api/library.h"
#include "database/pool.h"
#include "database/repositories/meeting.h"
#include "database/repositories/setting.h"
#include "database/repositories/summary.h"
#include "database/repositories/transcript.h"
#include "database/repositories/user_notes.h"
#include "ipc/app_handle.h"
#include "json/decode.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "system/orphan_finalizer.h"
#include "utils/speaker_labels.h"
#include "utils/text.h"

namespace api {
namespace {

namespace repo = database::repositories;
constexpr std::string_view kModule = "api";

std::string flag_text(std::optional<bool> flag) {
    if (!flag) return "None";
    return *flag ? "Some(true)" : "Some(false)";
}

// One element of `transcripts`: id, text and timestamp required strings; the rest optional,
// null or absent alike; other keys ignored.
Result<repo::TranscriptSegment> read_segment(const nlohmann::json& value) {
    if (!value.is_object())
        return error(std::string("invalid type: expected struct TranscriptSegment"));
    repo::TranscriptSegment segment;
    auto required = [&](const char* key, std::string* out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end()) return error(fmt::format("missing field `{}`", key));
        auto text = TRY(json::decode<std::string>(*it));
        if (out) *out = std::move(text);
        return {};
    };
    TRY(required("id", nullptr));
    TRY(required("text", &segment.text));
    TRY(required("timestamp", &segment.timestamp));
    auto optional = [&]<class T>(const char* key, std::optional<T>& out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) return {};
        auto decoded = json::decode<T>(*it);
        if (!decoded) return error(fmt::format("field `{}`: {}", key, decoded.error()));
        out = std::move(*decoded);
        return {};
    };
    TRY(optional("audio_start_time", segment.audio_start_time));
    TRY(optional("audio_end_time", segment.audio_end_time));
    TRY(optional("duration", segment.duration));
    TRY(optional("speaker_id", segment.speaker_id));
    TRY(optional("word_timestamps", segment.word_timestamps));
    TRY(optional("sequence_id", segment.sequence_id));
    TRY(optional("cleaned_text", segment.cleaned_text));
    return segment;
}

void emit_finalization(const ipc::AppHandle& app, const std::string& meeting_id, bool success,
                       size_t count, const std::string& failure = {}) {
    nlohmann::json payload;
    payload["meeting_id"] = meeting_id;
    payload["success"] = success;
    payload["transcript_count"] = count;
    if (!success) payload["error"] = failure;
    app.emit("finalization-complete", payload);
}

struct Row {
    std::optional<std::string> speaker_id;
    std::string text;
};

std::vector<Row> read_rows(const database::Pool& pool, const std::string& meeting_id) {
    auto read = [&]() -> Result<std::vector<Row>> {
        auto connection = TRY(pool.acquire());
        auto statement = TRY(connection->prepare(
            "SELECT speaker_id, transcript FROM transcripts WHERE meeting_id = ?1 "
            "ORDER BY audio_start_time ASC"));
        TRY(statement.bind_all(meeting_id));
        return statement.fetch_all([](const database::Row& row) -> Result<Row> {
            return Row{TRY(row.get<std::optional<std::string>>("speaker_id")),
                       TRY(row.get<std::string>("transcript"))};
        });
    };
    auto rows = read();
    return rows ? std::move(*rows) : std::vector<Row>{};
}

std::optional<std::string> read_speaker_names(const database::Pool& pool,
                                              const std::string& meeting_id) {
    auto read = [&]() -> Result<std::optional<std::string>> {
        auto connection = TRY(pool.acquire());
        auto statement =
            TRY(connection->prepare("SELECT speaker_names FROM meetings WHERE id = ?1"));
        TRY(statement.bind_all(meeting_id));
        auto row = TRY(statement.fetch_optional([](const database::Row& r) {
            return r.get<std::optional<std::string>>("speaker_names");
        }));
        return row ? *row : std::nullopt;
    };
    auto names = read();
    return names ? *names : std::nullopt;
}

// Every stored segment of the meeting: labelled lines when any segment has a speaker, else
// the texts separated by blank lines.
std::string build_transcript_text(const database::Pool& pool, const std::string& meeting_id) {
    auto rows = read_rows(pool, meeting_id);
    std::vector<utils::SpeakerSegment> segments;
    for (const auto& row : rows) segments.push_back({row.speaker_id, row.text});
    if (utils::has_speaker_labels(segments)) {
        auto names = utils::parse_speaker_names(read_speaker_names(pool, meeting_id));
        return utils::build_labeled_transcript(segments, names ? &*names : nullptr);
    }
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
        logging::warn(kModule, "⚠️ Failed to read user notes for {}: {}", meeting_id,
                      notes.error());
        return {};
    }
    if (!notes->exists || !notes->content_json) {
        logging::info(kModule, "📝 No user notes found for {}", meeting_id);
        return {};
    }
    auto document = nlohmann::json::parse(*notes->content_json, nullptr, false);
    if (document.is_discarded()) document = nlohmann::json::array();
    auto markdown = blocknote_to_markdown(document);
    if (utils::is_blank(markdown)) {
        logging::info(kModule, "📝 User notes exist but empty for {}", meeting_id);
        return {};
    }
    logging::info(kModule, "📝 Found user notes for {} ({} chars markdown)", meeting_id,
                  markdown.size());
    return markdown;
}

void complete_status(const database::Pool& pool, const std::string& meeting_id) {
    auto connection = pool.acquire();
    if (!connection) return;
    (void)(*connection)
        ->execute(
            "UPDATE meetings SET status = 'completed', updated_at = ?1 WHERE id = ?2 AND "
            "status = 'recording'",
            database::format_rfc3339(database::now_utc()), meeting_id);
}

// Steps 8 to 15: request the automatic summary and start its job when one can run.
void start_automatic_summary(const ipc::AppHandle& app, const database::Pool& pool,
                             const std::string& meeting_id) {
    auto requested = repo::MeetingsRepository::try_transition_auto_summary_state(
        pool, meeting_id, {std::nullopt, std::string("failed")}, "requested");
    if (!requested || !*requested) {
        logging::info(kModule,
                      "auto_summary_state not set to 'requested' for {} (already in progress or "
                      "complete)",
                      meeting_id);
    }
    auto keys = credential_store(app);
    auto config = repo::SettingsRepository::get_model_config(pool, *keys);
    if (!config) {
        logging::error(kModule, "Failed to get model config: {}", config.error());
        return;
    }
    if (!*config || (*config)->model.empty()) {
        logging::info(
            kModule, "⚠️ No model configured, setting auto_summary_state to 'completed' for {}",
            meeting_id);
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "completed");
        return;
    }
    const auto& setting = **config;
    logging::info(kModule, "✅ Model configured ({}), checking if should auto-generate for {}",
                  setting.model, meeting_id);

    auto text = build_transcript_text(pool, meeting_id);
    if (text.empty()) {
        logging::info(kModule, "No transcript text to summarize for {}", meeting_id);
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "completed");
        return;
    }
    // The one gate: of two overlapping finalisations only one moves the state on.
    auto running = repo::MeetingsRepository::try_transition_auto_summary_state(
        pool, meeting_id, {std::string("requested")}, "running");
    if (!running || !*running) {
        logging::info(kModule,
                      "Generation already in progress or complete for {} (atomic transition "
                      "failed)",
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
    if (auto saved = repo::TranscriptChunksRepository::save_transcript_data(
            pool, meeting_id, text, setting.provider, setting.model, 40000, 1000);
        !saved) {
        logging::error(kModule, "Failed to save transcript chunks: {}", saved.error());
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "failed");
        return;
    }
    sys::SummaryJob job{meeting_id,    text, setting.provider,
                        setting.model, {},   read_notes_markdown(pool, meeting_id)};
    auto template_id = repo::MeetingsRepository::get_template_id(pool, meeting_id);
    if (template_id && *template_id) job.template_id = **template_id;
    logging::info(kModule, "🚀 Spawning background summary task for {} with model {} (template: {})",
                  meeting_id, job.model, job.template_id.empty() ? "default" : job.template_id);
    auto jobs = app.state<sys::SummaryJobs>();
    if (!jobs || !jobs->process_transcript_background) {
        // Without a summary service the job row must not stay PENDING with nothing behind it.
        logging::error(kModule, "Summary service is not available; summary of {} not started",
                       meeting_id);
        (void)repo::SummaryProcessesRepository::update_process_failed(
            pool, meeting_id, "summary service is not available");
        (void)repo::MeetingsRepository::set_auto_summary_state(pool, meeting_id, "failed");
        return;
    }
    runtime::spawn(jobs->process_transcript_background(app, pool, std::move(job)));
}

}  // namespace

Result<void> save_transcript(const ipc::AppHandle& app, const database::Pool& pool,
                             const std::string& meeting_id,
                             const std::vector<nlohmann::json>& elements,
                             std::optional<bool> skip_summary, std::optional<bool> finalize) {
    logging::info(kModule,
                  "api_save_transcript called for meeting_id: {}, transcripts: {}, "
                  "skip_summary: {}, finalize: {}",
                  meeting_id, elements.size(), flag_text(skip_summary), flag_text(finalize));
    if (!elements.empty())
        logging::debug(kModule, "First transcript data: {}", elements[0].dump(2));

    std::vector<repo::TranscriptSegment> segments;
    segments.reserve(elements.size());
    for (const auto& element : elements) {
        auto segment = read_segment(element);
        if (!segment) {
            logging::error(kModule, "Failed to parse transcript segments: {}", segment.error());
            return error(
                fmt::format("Invalid transcript data format: {}. Please check the data structure.",
                            segment.error()));
        }
        segments.push_back(std::move(*segment));
    }
    if (!segments.empty()) {
        const auto& first = segments[0];
        logging::debug(kModule,
                       "First parsed segment: text='{}', audio_start_time={}, audio_end_time={}, "
                       "duration={}",
                       first.text.substr(0, 50), first.audio_start_time.value_or(-1),
                       first.audio_end_time.value_or(-1), first.duration.value_or(-1));
    }

    auto stored =
        repo::TranscriptsRepository::add_transcripts_to_meeting(pool, meeting_id, segments);
    if (!stored) {
        logging::error(kModule, "Error saving transcripts for meeting_id '{}': {}", meeting_id,
                       stored.error());
        emit_finalization(app, meeting_id, false, 0, stored.error());
        return error("Failed to save transcripts: " + stored.error());
    }
    logging::info(kModule, "Successfully saved {} transcripts for meeting_id: {}", *stored,
                  meeting_id);

    if (skip_summary.value_or(false)) {
        if (!finalize.value_or(false)) {
            logging::info(kModule,
                          "⏸️ Skipping status transition and auto-summary for meeting_id: {} "
                          "(skip_summary=true)",
                          meeting_id);
            return {};
        }
        logging::info(kModule,
                      "🏁 Final save with skip_summary=true (cloud edition): transitioning status "
                      "to 'completed' for meeting_id: {}",
                      meeting_id);
        complete_status(pool, meeting_id);
        return {};
    }

    complete_status(pool, meeting_id);
    start_automatic_summary(app, pool, meeting_id);
    emit_finalization(app, meeting_id, true, segments.size());
    logging::info(kModule, "Emitted finalization-complete for meeting_id: {}, transcript_count: {}",
                  meeting_id, segments.size());
    return {};
}

}  // namespace api
