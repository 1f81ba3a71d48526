#include "audio/incremental_saver.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "audio/encode.h"
#include "audio/ffmpeg.h"
#include "logging/log.h"
#include "utils/text.h"

namespace audio {

namespace {

constexpr const char* kModule = "incremental_saver";
constexpr std::uint32_t kMaxAttempts = 3;

std::string debug_form(const std::filesystem::path& path) {
    return fmt::format("\"{}\"", path.string());
}

// A concat-list line: file '<path>', each quote written as '\''.
std::string list_line(const std::string& path) {
    std::string line = "file '";
    for (char c : path) {
        if (c == '\'')
            line += "'\\''";
        else
            line += c;
    }
    return line + "'\n";
}

bool valid_utf8(const std::string& text) {
    return utils::to_valid_utf8(text) == text;
}

}  // namespace

IncrementalAudioSaver::IncrementalAudioSaver(std::filesystem::path meeting_folder,
                                             std::uint32_t sample_rate)
    : m_meeting_folder(std::move(meeting_folder)),
      m_checkpoints_dir(m_meeting_folder / ".checkpoints"),
      m_checkpoint_samples(static_cast<std::size_t>(sample_rate) * 30),
      m_sample_rate(sample_rate) {}

Result<IncrementalAudioSaver> IncrementalAudioSaver::create(std::filesystem::path meeting_folder,
                                                            std::uint32_t sample_rate) {
    IncrementalAudioSaver saver(std::move(meeting_folder), sample_rate);
    std::error_code ec;
    if (!std::filesystem::is_directory(saver.m_checkpoints_dir, ec))
        return error(fmt::format("Checkpoints directory does not exist: {}",
                                 saver.m_checkpoints_dir.string()));
    return saver;
}

void IncrementalAudioSaver::set_ffmpeg(std::optional<std::filesystem::path> ffmpeg) {
    m_ffmpeg = std::move(ffmpeg);
    m_ffmpeg_set = true;
}

void IncrementalAudioSaver::set_timeouts(std::chrono::milliseconds checkpoint,
                                         std::chrono::milliseconds merge_base,
                                         std::chrono::milliseconds merge_per_checkpoint) {
    m_checkpoint_timeout = checkpoint;
    m_merge_timeout = merge_base;
    m_merge_per_checkpoint = merge_per_checkpoint;
}

const std::optional<std::filesystem::path>& IncrementalAudioSaver::ffmpeg() const {
    return m_ffmpeg_set ? m_ffmpeg : ffmpeg::ffmpeg_path();
}

std::filesystem::path IncrementalAudioSaver::checkpoint_path(std::uint32_t number) const {
    return m_checkpoints_dir / fmt::format("audio_chunk_{:03}.mp4", number);
}

std::size_t IncrementalAudioSaver::buffered_samples() const {
    std::size_t total = 0;
    for (const auto& samples : m_buffer) total += samples.size();
    return total;
}

std::optional<std::string> IncrementalAudioSaver::take_pending_warning() {
    auto warning = std::move(m_pending_warning);
    m_pending_warning.reset();
    return warning;
}

Result<void> IncrementalAudioSaver::add_chunk(AudioChunk chunk) {
    m_buffer.push_back(std::move(chunk.data));
    if (buffered_samples() < m_checkpoint_samples) return {};
    auto saved = save_checkpoint();
    if (saved) {
        m_buffer.clear();
        m_consecutive_failures = 0;
        return {};
    }
    ++m_consecutive_failures;
    if (m_consecutive_failures < kMaxAttempts) {
        logging::warn(kModule, "Checkpoint write failed (attempt {}/{}): {}",
                      m_consecutive_failures, kMaxAttempts, saved.error());
        return saved;
    }
    const auto dropped = buffered_samples();
    m_samples_dropped += dropped;
    m_buffer.clear();
    m_consecutive_failures = 0;
    logging::error(
        kModule,
        "Checkpoint failed {} times ({}); dropped {:.1f}s of audio ({} total samples dropped)",
        kMaxAttempts, saved.error(), static_cast<double>(dropped) / m_sample_rate,
        m_samples_dropped);
    if (!m_warned) {
        m_warned = true;
        m_pending_warning = fmt::format("Audio checkpoint could not be written: {}", saved.error());
    }
    return saved;
}

Result<void> IncrementalAudioSaver::save_checkpoint() {
    std::vector<float> samples;
    samples.reserve(buffered_samples());
    for (const auto& part : m_buffer) samples.insert(samples.end(), part.begin(), part.end());
    if (samples.empty()) {
        logging::warn(kModule, "Attempted to save empty checkpoint, skipping");
        return {};
    }
    const auto path = checkpoint_path(m_checkpoint_count);
    auto partial = path;
    partial.replace_filename("." + path.filename().string() + ".part");
    // Floats are little-endian on every supported target: the bytes go as they lie.
    std::string_view bytes(reinterpret_cast<const char*>(samples.data()),
                           samples.size() * sizeof(float));
    auto encoded =
        encode_single_audio_with(ffmpeg(), bytes, m_sample_rate, 1, partial, m_checkpoint_timeout);
    std::error_code ec;
    if (!encoded) {
        std::filesystem::remove(partial, ec);
        return encoded;
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return error(
            fmt::format("Failed to rename checkpoint {}: {}", path.string(), ec.message()));
    }
    ++m_checkpoint_count;
    logging::info(kModule, "💾 Saved checkpoint {}: {:.2f}s of audio ({} samples)",
                  m_checkpoint_count, static_cast<double>(samples.size()) / m_sample_rate,
                  samples.size());
    return {};
}

Result<std::filesystem::path> IncrementalAudioSaver::finalize() {
    logging::info(kModule, "Finalizing incremental recording...");
    if (!m_buffer.empty()) {
        logging::info(kModule, "Saving final checkpoint with remaining {} chunks", m_buffer.size());
        Result<void> saved;
        for (std::uint32_t attempt = 1; attempt <= kMaxAttempts; ++attempt) {
            saved = save_checkpoint();
            if (saved) break;
            logging::warn(kModule, "Checkpoint write failed (attempt {}/{}): {}", attempt,
                          kMaxAttempts, saved.error());
        }
        if (!saved) {
            // The earlier checkpoints are still worth a file: merge them and report the loss.
            const auto dropped = buffered_samples();
            m_samples_dropped += dropped;
            const double seconds = static_cast<double>(dropped) / m_sample_rate;
            logging::error(kModule,
                           "Checkpoint failed {} times ({}); dropped {:.1f}s of audio ({} total "
                           "samples dropped)",
                           kMaxAttempts, saved.error(), seconds, m_samples_dropped);
            m_pending_warning = fmt::format(
                "Audio checkpoint could not be written: {} ({:.1f}s of audio lost at the end)",
                saved.error(), seconds);
            if (m_checkpoint_count == 0) {
                m_buffer.clear();
                return std::unexpected(saved.error());
            }
        }
        m_buffer.clear();
    }
    auto merged = merge_checkpoints();
    if (!merged) return merged;
    logging::info(kModule, "✅ Finalized recording: {}", merged->string());
    return merged;
}

Result<std::filesystem::path> IncrementalAudioSaver::merge_checkpoints() {
    if (m_checkpoint_count == 0)
        return error("No audio checkpoints to merge - recording may have failed");
    const auto output = m_meeting_folder / "audio.mp4";
    logging::info(kModule, "Merging {} checkpoints into final audio file...", m_checkpoint_count);
    std::string list;
    std::error_code ec;
    for (std::uint32_t number = 0; number < m_checkpoint_count; ++number) {
        const auto path = checkpoint_path(number);
        if (!std::filesystem::exists(path, ec))
            return error(fmt::format("Checkpoint file missing: {}", path.string()));
        auto resolved = std::filesystem::canonical(path, ec);
        if (ec) return error(fmt::format("Checkpoint file missing: {}", path.string()));
        list += list_line(resolved.string());
    }
    const auto list_path = m_checkpoints_dir / "concat_list.txt";
    {
        std::ofstream file(list_path, std::ios::binary | std::ios::trunc);
        if (!(file << list) || !file.flush())
            return error(
                fmt::format("Failed to write {}: {}", list_path.string(), std::strerror(errno)));
    }
    const auto& executable = ffmpeg();
    if (!executable)
        return error("FFmpeg not found. Please install FFmpeg to finalize recordings.");
    logging::info(kModule, "Using FFmpeg at: {}", debug_form(*executable));
    const auto list_text = list_path.string();
    const auto output_text = output.string();
    if (!valid_utf8(list_text))
        return error(fmt::format("List file path contains invalid UTF-8: {}",
                                 utils::to_valid_utf8(list_text)));
    if (!valid_utf8(output_text))
        return error(fmt::format("Output path contains invalid UTF-8: {}",
                                 utils::to_valid_utf8(output_text)));
    const auto timeout = m_merge_timeout + m_merge_per_checkpoint * m_checkpoint_count;
    auto run = ffmpeg::run(
        *executable,
        {"-f", "concat", "-safe", "0", "-i", list_text, "-c", "copy", "-y", output_text}, {},
        timeout);
    if (!run) return error(run.error());
    if (!run->success) {
        auto stderr_text = utils::to_valid_utf8(run->stderr_text);
        logging::error(kModule, "FFmpeg merge failed: {}", stderr_text);
        return error(fmt::format("FFmpeg concat failed: {}", stderr_text));
    }
    if (!std::filesystem::exists(output, ec))
        return error(fmt::format("Merged audio file was not created: {}", output.string()));
    logging::info(kModule, "✅ Successfully merged {} checkpoints → {}", m_checkpoint_count,
                  output.string());
    logging::info(kModule, "Cleaning up {} checkpoint files", m_checkpoint_count);
    std::filesystem::remove_all(m_checkpoints_dir, ec);
    if (ec) logging::warn(kModule, "Failed to clean up checkpoints directory: {}", ec.message());
    return output;
}

}  // namespace audio
