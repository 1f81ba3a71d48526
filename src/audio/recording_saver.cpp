#include "audio/recording_saver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/audio_processing.h"
#include "audio/incremental_saver.h"
#include "logging/log.h"

namespace audio {

namespace {

constexpr const char* kModule = "recording_saver";
constexpr std::size_t kMaxFolderNameBytes = 255;

using Ordered = nlohmann::ordered_json;

Ordered optional_text(const std::optional<std::string>& text) {
    return text ? Ordered(*text) : Ordered(nullptr);
}

Ordered segment_json(const TranscriptSegment& segment) {
    Ordered object = {{"id", segment.id},
                      {"text", segment.text},
                      {"audio_start_time", segment.audio_start_time},
                      {"audio_end_time", segment.audio_end_time},
                      {"duration", segment.duration},
                      {"display_time", segment.display_time},
                      // Widened: the file carries the digits of the 64-bit value.
                      {"confidence", static_cast<double>(segment.confidence)},
                      {"sequence_id", segment.sequence_id}};
    if (segment.speaker_id) object["speaker_id"] = *segment.speaker_id;
    return object;
}

Result<std::string> pretty(const Ordered& value) {
    try {
        return value.dump(2);
    } catch (const nlohmann::json::exception& failure) {
        return error(fmt::format("JSON serialization failed: {}", failure.what()));
    }
}

// Writes `text` to `folder/.{name}.tmp`, then renames it over `folder/{name}`.
Result<void> replace_file(const std::filesystem::path& folder, const std::string& name,
                          const std::string& text) {
    const auto temporary = folder / ("." + name + ".tmp");
    const auto target = folder / name;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file || !file.write(text.data(), static_cast<std::streamsize>(text.size())) ||
            !file.flush())
            return error(
                fmt::format("Failed to write {}: {}", temporary.string(), std::strerror(errno)));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec)
        return error(fmt::format("Failed to rename {} to {}: {}", temporary.string(),
                                 target.string(), ec.message()));
    return {};
}

// Length of the longest prefix of `text` within `limit` bytes that ends on a character.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string utc_minute(database::UtcTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M", &parts);
    return text;
}

}  // namespace

std::string segment_id(SegmentSource source, std::uint64_t sequence_id) {
    return (source == SegmentSource::Cloud ? "seg_cloud_" : "seg_") + std::to_string(sequence_id);
}

Result<std::string> transcripts_json_text(const std::vector<TranscriptSegment>& segments,
                                          std::string_view last_updated) {
    Ordered list = Ordered::array();
    for (const auto& segment : segments) list.push_back(segment_json(segment));
    Ordered object = {{"version", "1.0"},
                      {"segments", std::move(list)},
                      {"last_updated", std::string(last_updated)},
                      {"total_segments", segments.size()}};
    return pretty(object);
}

Result<std::string> metadata_json_text(const MeetingMetadata& metadata) {
    Ordered duration = nullptr;
    if (metadata.duration_seconds && std::isfinite(*metadata.duration_seconds))
        duration = *metadata.duration_seconds;
    Ordered object = {
        {"version", metadata.version},
        {"meeting_id", optional_text(metadata.meeting_id)},
        {"meeting_name", optional_text(metadata.meeting_name)},
        {"created_at", metadata.created_at},
        {"completed_at", optional_text(metadata.completed_at)},
        {"duration_seconds", std::move(duration)},
        {"devices", Ordered{{"microphone", optional_text(metadata.devices.microphone)},
                            {"system_audio", optional_text(metadata.devices.system_audio)}}},
        {"audio_file", metadata.audio_file},
        {"transcript_file", metadata.transcript_file},
        {"sample_rate", metadata.sample_rate},
        {"status", metadata.status}};
    return pretty(object);
}

Result<std::filesystem::path> create_unique_meeting_folder(const std::filesystem::path& base,
                                                           std::string_view meeting_name,
                                                           database::UtcTime created) {
    const std::string stamp = "_" + utc_minute(created);
    std::string name = sanitize_filename(meeting_name);
    // Room for the time and a " (NNNN)" suffix.
    const std::size_t room = kMaxFolderNameBytes - stamp.size() - 7;
    name.resize(utf8_prefix(name, room));
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec)
        return error(
            fmt::format("Failed to create meeting folder {}: {}", base.string(), ec.message()));
    std::filesystem::path folder;
    for (int attempt = 1;; ++attempt) {
        folder = base / (name + stamp + (attempt == 1 ? "" : fmt::format(" ({})", attempt)));
        if (::mkdir(folder.c_str(), 0755) == 0) break;
        if (errno != EEXIST || attempt >= 9999)
            return error(fmt::format("Failed to create meeting folder {}: {}", folder.string(),
                                     std::strerror(errno)));
    }
    std::filesystem::create_directory(folder / ".checkpoints", ec);
    if (ec)
        return error(
            fmt::format("Failed to create meeting folder {}: {}", folder.string(), ec.message()));
    logging::info(kModule, "Created meeting folder: {}", folder.string());
    return folder;
}

Result<void> write_metadata(const std::filesystem::path& folder, const MeetingMetadata& metadata) {
    auto text = TRY(metadata_json_text(metadata));
    return replace_file(folder, "metadata.json", text);
}

RecordingSaver::RecordingSaver() = default;
RecordingSaver::~RecordingSaver() = default;

void RecordingSaver::set_meeting_name(std::optional<std::string> name) {
    std::lock_guard lock(m_state_mutex);
    m_meeting_name = std::move(name);
}

void RecordingSaver::initialize_meeting_folder(const std::filesystem::path& base,
                                               database::UtcTime created) {
    std::optional<std::string> name;
    {
        std::lock_guard lock(m_state_mutex);
        name = m_meeting_name;
    }
    if (!name) return;
    auto result = [&]() -> Result<void> {
        auto folder = TRY(create_unique_meeting_folder(base, *name, created));
        auto writer = TRY(IncrementalAudioSaver::create(folder, 48000));
        MeetingMetadata metadata;
        metadata.meeting_name = name;
        metadata.created_at = database::format_rfc3339(created);
        {
            std::lock_guard write_lock(m_metadata_write_mutex);
            TRY(write_metadata(folder, metadata));
        }
        std::lock_guard lock(m_state_mutex);
        m_meeting_folder = folder;
        m_incremental_saver = std::make_shared<IncrementalAudioSaver>(std::move(writer));
        m_metadata = std::move(metadata);
        return {};
    }();
    if (!result) {
        logging::error(kModule, "Failed to initialize meeting folder: {}", result.error());
        return;
    }
    logging::info(kModule, "Successfully initialized meeting folder structure");
}

std::optional<std::filesystem::path> RecordingSaver::meeting_folder() const {
    std::lock_guard lock(m_state_mutex);
    return m_meeting_folder;
}

std::optional<MeetingMetadata> RecordingSaver::metadata() const {
    std::lock_guard lock(m_state_mutex);
    return m_metadata;
}

std::shared_ptr<IncrementalAudioSaver> RecordingSaver::incremental_saver() const {
    std::lock_guard lock(m_state_mutex);
    return m_incremental_saver;
}

void RecordingSaver::add_transcript_segment(TranscriptSegment segment) {
    {
        std::lock_guard lock(m_segments_mutex);
        auto found =
            std::find_if(m_segments.begin(), m_segments.end(), [&](const TranscriptSegment& s) {
                return s.sequence_id == segment.sequence_id && s.id == segment.id;
            });
        if (found != m_segments.end()) {
            *found = std::move(segment);
            logging::info(kModule, "Updated transcript segment {} (seq: {}) - total segments: {}",
                          found->id, found->sequence_id, m_segments.size());
        } else {
            m_segments.push_back(std::move(segment));
            logging::info(kModule, "Added new transcript segment {} (seq: {}) - total segments: {}",
                          m_segments.back().id, m_segments.back().sequence_id, m_segments.size());
        }
    }
    if (auto folder = meeting_folder()) {
        if (auto written = write_transcripts_json(*folder); !written)
            logging::warn(kModule, "Failed to write incremental transcript update: {}",
                          written.error());
    }
}

Result<void> RecordingSaver::write_transcripts_json(const std::filesystem::path& folder) {
    // The list is copied under the write lock, so a later write never carries an older list.
    std::lock_guard write_lock(m_transcripts_write_mutex);
    auto segments = get_transcript_segments();
    logging::info(kModule, "Writing {} transcript segments to JSON", segments.size());
    auto text = transcripts_json_text(segments, database::format_rfc3339(database::now_utc()));
    if (!text) {
        logging::error(kModule, "Failed to serialize transcripts to JSON: {}", text.error());
        return error(text.error());
    }
    const auto temporary = folder / ".transcripts.json.tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file || !file.write(text->data(), static_cast<std::streamsize>(text->size())) ||
            !file.flush()) {
            const std::string cause = std::strerror(errno);
            logging::error(kModule, "Failed to write transcript temp file to {}: {}",
                           temporary.string(), cause);
            return error(fmt::format("Failed to write temp file: {}", cause));
        }
    }
    std::error_code ec;
    if (!std::filesystem::exists(temporary, ec)) {
        logging::error(kModule, "Temp transcript file does not exist after write: {}",
                       temporary.string());
        return error("Temp file verification failed");
    }
    const auto target = folder / "transcripts.json";
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        logging::error(kModule, "Failed to rename transcript file from {} to {}: {}",
                       temporary.string(), target.string(), ec.message());
        return error(fmt::format("Failed to rename transcript file: {}", ec.message()));
    }
    logging::info(kModule, "✅ Successfully wrote transcripts.json with {} segments",
                  segments.size());
    return {};
}

std::vector<TranscriptSegment> RecordingSaver::get_transcript_segments() const {
    std::lock_guard lock(m_segments_mutex);
    return m_segments;
}

void RecordingSaver::set_device_info(std::optional<std::string> microphone,
                                     std::optional<std::string> system_audio) {
    std::lock_guard write_lock(m_metadata_write_mutex);
    std::optional<MeetingMetadata> copy;
    std::optional<std::filesystem::path> folder;
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_metadata) return;
        m_metadata->devices = {std::move(microphone), std::move(system_audio)};
        copy = m_metadata;
        folder = m_meeting_folder;
    }
    if (!folder) return;
    if (auto written = write_metadata(*folder, *copy); !written)
        logging::warn(kModule, "Failed to update metadata with device info: {}", written.error());
}

Result<void> RecordingSaver::write_completed_metadata(std::optional<double> duration,
                                                      database::UtcTime completed) {
    if (!duration) {
        std::lock_guard lock(m_segments_mutex);
        if (!m_segments.empty()) duration = m_segments.back().audio_end_time;
    }
    std::lock_guard write_lock(m_metadata_write_mutex);
    MeetingMetadata copy;
    std::filesystem::path folder;
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_metadata || !m_meeting_folder) return error("No meeting folder");
        m_metadata->status = "completed";
        m_metadata->completed_at = database::format_rfc3339(completed);
        m_metadata->duration_seconds = duration;
        copy = *m_metadata;
        folder = *m_meeting_folder;
    }
    return write_metadata(folder, copy);
}

}  // namespace audio
