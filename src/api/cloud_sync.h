#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/pull_folder.h"
#include "database/forward.h"
#include "ipc/forward.h"
#include "json/decode.h"
#include "result.h"

// The import of one page pulled by cloud sync into the local database: folders, meetings,
// transcript segments, summaries, notes and templates, merged last-writer-wins in one
// transaction. Thread-safety: any thread; the functions block on the database.
namespace api::cloud_sync {

struct PullMeeting {
    std::string id;
    std::string title;
    std::optional<std::string> folder_id;
    std::optional<nlohmann::ordered_json> tags;
    bool is_private = true;
    std::optional<std::string> template_id;
    bool title_user_set = false;
    // Absent: the page says nothing (the stored names stay); null: cleared.
    bool speaker_names_given = false;
    nlohmann::ordered_json speaker_names;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
};

struct PullTranscript {
    std::string id;
    std::string meeting_id;
    std::string transcript;
    std::string timestamp;
    std::optional<std::string> summary;
    std::optional<std::string> action_items;
    std::optional<std::string> key_points;
    std::optional<double> audio_start_time;
    std::optional<double> audio_end_time;
    std::optional<double> duration;
    std::optional<int64_t> sequence_id;  // read, not stored
    std::optional<std::string> speaker_label;
    std::optional<std::string> updated_at;
};

struct PullSummary {
    std::string meeting_id;
    std::string status;
    std::optional<nlohmann::ordered_json> result;
    std::optional<std::string> error;
    std::optional<int64_t> chunk_count;
    std::optional<double> processing_time;
    std::optional<int64_t> revision;
};

struct PullUserNote {
    std::string id;
    std::string meeting_id;
    std::optional<nlohmann::ordered_json> content_json;
    std::optional<std::string> updated_at;  // when the page carries one: last writer wins
};

struct PullTemplate {
    std::string id;
    std::string name;
    std::string description;
    std::optional<nlohmann::ordered_json> content;
    bool is_builtin = false;
    bool is_favorite = false;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
};

struct CloudSyncPullData {
    std::vector<PullMeeting> meetings;
    std::vector<PullTranscript> transcripts;
    std::vector<PullSummary> summaries;
    std::vector<PullUserNote> user_notes;
    std::vector<PullFolder> folders;
    std::vector<PullTemplate> templates;
    std::vector<nlohmann::json> summary_revisions;  // read, not applied
    std::optional<std::string> server_time;
    bool has_more = false;
};

// True when `pulled` is later than `stored`: both read as instants when both parse (any
// RFC 3339 form, "Z" or an offset, with or without fractions), else compared as text. Equal
// never wins.
bool is_newer(const std::string& pulled, const std::string& stored);

// A page as the decoder reads it, with the JSON values that are stored as text (tags, speaker
// names, summary results, note and template contents) keeping the member order of `value`.
[[nodiscard]] Result<CloudSyncPullData> read_pull_data(const nlohmann::ordered_json& value);

// Imports one page; {"imported": n}. Emits "cloud-sync-imported" after a non-empty page.
// Errors: the database's text, or "{kind} {id} failed: {cause}" for the first record that
// failed, with nothing of the page kept.
[[nodiscard]] Result<nlohmann::ordered_json> cloud_sync_import(const ipc::AppHandle& app,
                                                               const database::Pool& pool,
                                                               const CloudSyncPullData& data);

}  // namespace api::cloud_sync

template <>
struct json::Decoder<api::cloud_sync::CloudSyncPullData> {
    static Result<api::cloud_sync::CloudSyncPullData> decode(const nlohmann::json& value);
};
