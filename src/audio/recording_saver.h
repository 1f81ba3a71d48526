#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "audio/recording_state.h"
#include "database/dates.h"
#include "ipc/forward.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"

// The files of one recording in its meeting folder: the folder itself, the live
// `transcripts.json` and `metadata.json`. Both files are pretty JSON (two spaces, members in
// a fixed order, no final newline) replaced by rename, so a reader sees a whole file.
namespace audio {

class IncrementalAudioSaver;

// Where a segment was recognised; local and cloud updates count their sequence ids apart.
enum class SegmentSource : std::uint8_t { Local, Cloud };

// "seg_{seq}" for a local segment, "seg_cloud_{seq}" for a cloud one.
std::string segment_id(SegmentSource source, std::uint64_t sequence_id);

struct TranscriptSegment {
    std::string id;
    std::string text;
    double audio_start_time = 0.0;  // seconds from the start of the recording
    double audio_end_time = 0.0;
    double duration = 0.0;
    std::string display_time;
    float confidence = 0.0f;
    std::uint64_t sequence_id = 0;
    std::optional<std::string> speaker_id;
};

struct DeviceInfo {
    std::optional<std::string> microphone;
    std::optional<std::string> system_audio;
};

struct MeetingMetadata {
    std::string version = "1.0";
    std::optional<std::string> meeting_id;
    std::optional<std::string> meeting_name;
    std::string created_at;
    std::optional<std::string> completed_at;
    std::optional<double> duration_seconds;
    DeviceInfo devices;
    std::string audio_file = "audio.mp4";
    std::string transcript_file = "transcripts.json";
    std::uint32_t sample_rate = 48000;
    std::string status = "recording";
};

// One segment as `transcripts.json` and the transcript history hold it.
nlohmann::ordered_json segment_json(const TranscriptSegment& segment);

// The file texts, exactly as written.
[[nodiscard]] Result<std::string> transcripts_json_text(
    const std::vector<TranscriptSegment>& segments, std::string_view last_updated);
[[nodiscard]] Result<std::string> metadata_json_text(const MeetingMetadata& metadata);

// Creates "{sanitised name}_{UTC %Y-%m-%d_%H-%M}" and its `.checkpoints` under `base` (with
// missing parents), as create_meeting_folder does, but always a new folder, so a second
// recording of the same name in the same minute keeps the first one's files: on a clash
// " (2)", " (3)"… is added. A long name is cut at a character boundary so the folder name fits
// in 255 bytes. Errors: "Failed to create meeting folder {path}: {cause}".
[[nodiscard]] Result<std::filesystem::path> create_unique_meeting_folder(
    const std::filesystem::path& base, std::string_view meeting_name, database::UtcTime created);

// The recording's length as the completed `metadata.json` in `folder` gives it: empty when the
// file is missing or unreadable, the recording did not complete, or it names no length.
std::optional<double> read_recorded_duration(const std::filesystem::path& folder);

// Writes `metadata.json` through `.metadata.json.tmp`. Errors: "Failed to write {path}: {cause}",
// "Failed to rename {from} to {to}: {cause}", "JSON serialization failed: {cause}".
[[nodiscard]] Result<void> write_metadata(const std::filesystem::path& folder,
                                          const MeetingMetadata& metadata);

// Thread-safety: any thread. Segment updates and file writes may come from several threads;
// one write of a file at a time, each from the list as it is when the write begins.
// Lifetime: held by a std::shared_ptr (the segment queue and the accumulation task share it).
class RecordingSaver : public std::enable_shared_from_this<RecordingSaver> {
public:
    using SaveFailureCallback = std::function<void(const std::string&)>;

    RecordingSaver();
    ~RecordingSaver();
    RecordingSaver(const RecordingSaver&) = delete;
    RecordingSaver& operator=(const RecordingSaver&) = delete;

    void set_meeting_name(std::optional<std::string> name);
    std::optional<std::string> meeting_name() const;
    // The meeting row the files belong to; the start sets it before the folder is made, so
    // every `metadata.json` names it.
    void set_meeting_id(std::optional<std::string> meeting_id);
    // The files part of a recording's start: creates the meeting folder under `base`, the
    // audio writer and the first `metadata.json`. On failure logs "Failed to initialize
    // meeting folder: {}" and keeps nothing (the recording goes on without files). No meeting
    // name: nothing is created.
    void initialize_meeting_folder(const std::filesystem::path& base, database::UtcTime created);

    std::optional<std::filesystem::path> meeting_folder() const;
    std::optional<MeetingMetadata> metadata() const;
    // The audio writer made by the start (none without a folder).
    std::shared_ptr<IncrementalAudioSaver> incremental_saver() const;

    // Replaces the segment of the same source and sequence id in place, else appends; then
    // rewrites `transcripts.json` when there is a folder (a failure is logged).
    void add_transcript_segment(TranscriptSegment segment);
    [[nodiscard]] Result<void> write_transcripts_json(const std::filesystem::path& folder);
    std::vector<TranscriptSegment> get_transcript_segments() const;

    // Records the device names and rewrites `metadata.json` (no metadata: nothing happens).
    void set_device_info(std::optional<std::string> microphone,
                         std::optional<std::string> system_audio);

    // The final `metadata.json`: "completed", stopped at `completed`, lasting `duration` or,
    // without one, to the last segment's end (null with no segments).
    // Errors: "No meeting folder", write_metadata's.
    [[nodiscard]] Result<void> write_completed_metadata(std::optional<double> duration,
                                                        database::UtcTime completed);

    // Called with the writer's warnings and failures ("recording-save-failed").
    void set_save_failure_callback(SaveFailureCallback callback);

    // Hands a segment to the writer's serial queue: stored and written on the blocking pool in
    // arrival order; never waits.
    void enqueue_transcript_segment(TranscriptSegment segment);
    // Resolves once every queued segment is stored and written.
    runtime::Task<void> flush_transcript_queue();

    // Creates the meeting folder under `base` (initialize_meeting_folder, now), starts the
    // accumulation task and answers the sender of the writer channel. Every mixed chunk is
    // handed to the audio writer on the blocking pool, one after another; the task ends once
    // every sender is gone and the queue is drained.
    runtime::Sender<AudioChunk> start_accumulation(const std::filesystem::path& base);
    // Resolves when the accumulation task has ended (at once when none was started).
    runtime::Task<void> wait_for_accumulation();

    // The end of the recording: waits for the accumulation task (which needs the writer
    // channel closed), then, with auto-save on, writes the last checkpoint, joins them into
    // `audio.mp4`, writes the final `transcripts.json` and the "completed" `metadata.json`, and
    // emits "recording-saved". Answers the audio path. With auto-save off (the stored
    // recording preferences of the application's database) it removes `.checkpoints`, writes
    // no `audio.mp4` and answers none.
    // Errors: "No incremental saver initialized", "Failed to finalize audio: {}", "Failed to
    // save transcripts: {}", "Transcript file verification failed", "Failed to update
    // metadata: {}".
    runtime::Task<Result<std::optional<std::string>>> stop_and_save(
        ipc::AppHandle app, std::optional<double> active_duration);

private:
    void drain_transcript_queue();
    void report_save_failure(const std::string& text) const;

    mutable std::mutex m_state_mutex;  // meeting name and id, folder, metadata, writer
    std::optional<std::string> m_meeting_name;
    std::optional<std::string> m_meeting_id;
    std::optional<std::filesystem::path> m_meeting_folder;
    std::optional<MeetingMetadata> m_metadata;
    std::shared_ptr<IncrementalAudioSaver> m_incremental_saver;

    mutable std::mutex m_segments_mutex;
    std::vector<TranscriptSegment> m_segments;

    std::mutex m_transcripts_write_mutex;  // held across a write and its rename
    std::mutex m_metadata_write_mutex;

    mutable std::mutex m_callback_mutex;
    SaveFailureCallback m_save_failure_callback;  // guarded by m_callback_mutex

    std::mutex m_queue_mutex;
    std::condition_variable m_queue_idle;
    std::deque<TranscriptSegment> m_queue;  // guarded by m_queue_mutex
    bool m_draining = false;                // guarded by m_queue_mutex

    std::mutex m_accumulation_mutex;
    std::optional<runtime::OneShotReceiver<bool>> m_accumulation_done;           // guarded by it
    std::shared_ptr<std::mutex> m_audio_mutex = std::make_shared<std::mutex>();  // the writer
};

}  // namespace audio
