#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "database/forward.h"
#include "result.h"

namespace database::repositories {

// One transcript entry of MeetingDetails.
struct MeetingTranscript {
    std::string id;
    std::string text;  // the raw transcript
    std::string timestamp;
    std::optional<double> audio_start_time;
    std::optional<double> audio_end_time;
    std::optional<double> duration;
    std::optional<std::string> speaker_id;
    std::optional<std::string> cleaned_text;
    std::optional<int64_t> sequence_id;
};

// A meeting with its transcript, as the meeting getter returns it.
struct MeetingDetails {
    std::string id;
    std::string title;
    std::string created_at;  // RFC 3339
    std::string updated_at;
    std::vector<MeetingTranscript> transcripts;  // by sequence id, unnumbered last by start
    std::optional<std::string> tags;             // the stored JSON text unchanged
    bool title_user_set = false;
    std::optional<std::string> template_id;
    bool is_private = true;
    std::optional<std::string> transcription_mode;
    std::optional<std::string> folder_path;  // the recording's meeting folder
    // The stored speaker names as compact JSON of a non-empty object, else empty.
    std::optional<std::string> speaker_names;
};

// Labels to display names, in stored order.
using SpeakerNameMap = std::vector<std::pair<std::string, std::string>>;

// Operations on `meetings` rows; stateless, nothing cached. Each takes the pool, borrows a
// connection for its statements and returns the pool's errors unchanged. Operations that
// need an id refuse an empty or blank one with
// "encountered unexpected or invalid data: meeting_id cannot be empty".
// Thread-safety: any thread; concurrent callers are kept consistent by the database.
class MeetingsRepository {
public:
    // Inserts a meeting in state "recording" with the id "meeting-{uuid}"; returns the id.
    [[nodiscard]] static Result<std::string> create_meeting(
        const Pool& pool, std::string_view title, const std::optional<std::string>& folder_path,
        bool is_private);
    // The meeting with its transcripts; the row-not-found error when absent.
    [[nodiscard]] static Result<MeetingDetails> get_meeting(const Pool& pool,
                                                            std::string_view meeting_id);
    // Deletes the meeting and everything that belongs to it in one transaction.
    // False when there is no such meeting.
    [[nodiscard]] static Result<bool> delete_meeting(const Pool& pool, std::string_view meeting_id);
    // Sets the title and (naive form) updated_at; title_user_set is left alone.
    [[nodiscard]] static Result<bool> update_meeting_title(const Pool& pool,
                                                           std::string_view meeting_id,
                                                           std::string_view title);
    // The meeting's privacy flag; false when no row has this id.
    [[nodiscard]] static Result<bool> is_private(const Pool& pool, std::string_view meeting_id);
    [[nodiscard]] static Result<bool> is_title_user_set(const Pool& pool,
                                                        std::string_view meeting_id);
    [[nodiscard]] static Result<std::optional<std::string>> get_template_id(
        const Pool& pool, std::string_view meeting_id);
    [[nodiscard]] static Result<void> set_template_id(const Pool& pool, std::string_view meeting_id,
                                                      std::string_view template_id);
    [[nodiscard]] static Result<void> set_transcription_mode(const Pool& pool,
                                                             std::string_view meeting_id,
                                                             std::string_view mode);
    [[nodiscard]] static Result<void> update_folder_path(const Pool& pool,
                                                         std::string_view meeting_id,
                                                         std::string_view folder_path);
    // Stores the tags as compact JSON; false when no meeting matched.
    [[nodiscard]] static Result<bool> set_meeting_tags(const Pool& pool,
                                                       std::string_view meeting_id,
                                                       const std::vector<std::string>& tags);
    // Removes every folder tag and appends `new_folder_tag`, keeping other tags in order.
    [[nodiscard]] static Result<bool> move_meeting_to_folder(
        const Pool& pool, std::string_view meeting_id,
        const std::vector<std::string>& all_folder_tags,
        const std::optional<std::string>& new_folder_tag);
    // Applies `updates` (an object of label to name or null) to the stored names, one entry
    // after another in the object's own order: an ordered object, so that the caller's
    // document order survives (a sorted one would apply them alphabetically).
    // Requires: `updates` is a JSON object.
    [[nodiscard]] static Result<SpeakerNameMap> merge_speaker_names(
        const Pool& pool, std::string_view meeting_id, const nlohmann::ordered_json& updates);
    [[nodiscard]] static Result<std::optional<std::string>> get_auto_summary_state(
        const Pool& pool, std::string_view meeting_id);
    // Unconditional; an empty state stores NULL.
    [[nodiscard]] static Result<void> set_auto_summary_state(
        const Pool& pool, std::string_view meeting_id, const std::optional<std::string>& state);
    // The compare-and-set: moves the state to `new_state` only when it is one of
    // `expected` (an empty entry means NULL), in one UPDATE. True when it moved.
    [[nodiscard]] static Result<bool> try_transition_auto_summary_state(
        const Pool& pool, std::string_view meeting_id,
        const std::vector<std::optional<std::string>>& expected, std::string_view new_state);
};

// Deletes a meeting's rows on the caller's transaction: transcript_chunks, summary_processes,
// transcripts, then the meeting (the rest goes by cascade). False when there is no such meeting.
[[nodiscard]] Result<bool> delete_meeting_with_transaction(Transaction& transaction,
                                                           std::string_view meeting_id);

}  // namespace database::repositories
