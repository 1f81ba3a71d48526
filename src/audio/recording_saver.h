#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dates.h"
#include "result.h"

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

// Writes `metadata.json` through `.metadata.json.tmp`. Errors: "Failed to write {path}: {cause}",
// "Failed to rename {from} to {to}: {cause}", "JSON serialization failed: {cause}".
[[nodiscard]] Result<void> write_metadata(const std::filesystem::path& folder,
                                          const MeetingMetadata& metadata);

// Thread-safety: any thread. Segment updates and file writes may come from several threads;
// one write of a file at a time, each from the list as it is when the write begins.
class RecordingSaver {
public:
    RecordingSaver();
    ~RecordingSaver();
    RecordingSaver(const RecordingSaver&) = delete;
    RecordingSaver& operator=(const RecordingSaver&) = delete;

    void set_meeting_name(std::optional<std::string> name);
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

private:
    mutable std::mutex m_state_mutex;  // meeting name, folder, metadata, writer
    std::optional<std::string> m_meeting_name;
    std::optional<std::filesystem::path> m_meeting_folder;
    std::optional<MeetingMetadata> m_metadata;
    std::shared_ptr<IncrementalAudioSaver> m_incremental_saver;

    mutable std::mutex m_segments_mutex;
    std::vector<TranscriptSegment> m_segments;

    std::mutex m_transcripts_write_mutex;  // held across a write and its rename
    std::mutex m_metadata_write_mutex;
};

}  // namespace audio
