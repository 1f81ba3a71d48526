#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/recording_state.h"
#include "result.h"

// The recording's audio as it runs: every 30 s of mono samples becomes one AAC checkpoint in
// the meeting folder's `.checkpoints`, and the stop joins them into `audio.mp4` by stream copy.
// Checkpoints are encoded under a hidden `.part` name and renamed when complete, so a killed
// process never leaves a truncated file under a checkpoint's name.
// Thread-safety: none; the owner serialises calls (one chunk after another, then finalize).
namespace audio {

class IncrementalAudioSaver {
public:
    // Errors: "Checkpoints directory does not exist: {path}". Creates nothing.
    [[nodiscard]] static Result<IncrementalAudioSaver> create(std::filesystem::path meeting_folder,
                                                              std::uint32_t sample_rate);

    // Buffers the chunk's samples; at 30 s writes a checkpoint. A failed write is tried again
    // with the next chunk; the third failure in a row drops the buffer and queues a warning
    // (once per recording). Errors: the failed checkpoint's.
    [[nodiscard]] Result<void> add_chunk(AudioChunk chunk);
    // Writes the buffer as the next checkpoint; keeps the buffer.
    [[nodiscard]] Result<void> save_checkpoint();
    // Writes what is buffered (three attempts; on failure the earlier checkpoints are still
    // merged and the loss queued as a warning), joins the checkpoints into `audio.mp4` and
    // removes `.checkpoints`. Returns the path of `audio.mp4`.
    [[nodiscard]] Result<std::filesystem::path> finalize();
    [[nodiscard]] Result<std::filesystem::path> merge_checkpoints();

    // The queued warning, leaving none.
    std::optional<std::string> take_pending_warning();

    std::uint32_t checkpoint_count() const { return m_checkpoint_count; }
    std::uint64_t samples_dropped() const { return m_samples_dropped; }
    const std::filesystem::path& checkpoints_dir() const { return m_checkpoints_dir; }
    std::filesystem::path checkpoint_path(std::uint32_t number) const;

    // The executable used (default: the process-wide ffmpeg) and the time limits.
    void set_ffmpeg(std::optional<std::filesystem::path> ffmpeg);
    void set_timeouts(std::chrono::milliseconds checkpoint, std::chrono::milliseconds merge_base,
                      std::chrono::milliseconds merge_per_checkpoint);

private:
    IncrementalAudioSaver(std::filesystem::path meeting_folder, std::uint32_t sample_rate);
    const std::optional<std::filesystem::path>& ffmpeg() const;
    std::size_t buffered_samples() const;

    std::vector<std::vector<float>> m_buffer;
    std::filesystem::path m_meeting_folder;
    std::filesystem::path m_checkpoints_dir;
    std::optional<std::string> m_pending_warning;
    std::size_t m_checkpoint_samples;
    std::uint64_t m_samples_dropped = 0;
    std::uint32_t m_checkpoint_count = 0;
    std::uint32_t m_sample_rate;
    std::uint32_t m_consecutive_failures = 0;
    bool m_warned = false;
    bool m_ffmpeg_set = false;
    std::optional<std::filesystem::path> m_ffmpeg;
    std::chrono::milliseconds m_checkpoint_timeout{std::chrono::seconds(120)};
    std::chrono::milliseconds m_merge_timeout{std::chrono::seconds(120)};
    std::chrono::milliseconds m_merge_per_checkpoint{std::chrono::seconds(1)};
};

}  // namespace audio
