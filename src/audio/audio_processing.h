#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// Sample-level functions of the recording path, and the names and folders of recordings.
// Every function returns a new buffer and leaves its input untouched.
namespace audio {

// Interleaved frames to mono, the mean of each frame. A trailing incomplete frame gives one
// more sample: the sum of what is present divided by `channels`. Requires: channels >= 1.
std::vector<float> audio_to_mono(std::span<const float> samples, uint16_t channels);

// The windowed-sinc quality chosen for a conversion ratio (target / source).
struct ResampleQuality {
    int sinc_length;
    bool cubic;         // else linear interpolation
    const char* label;  // the row's name in the debug line
};
ResampleQuality resample_quality(uint32_t source_rate, uint32_t target_rate);

// One-shot conversion of a whole mono buffer. Empty input gives empty output; equal rates a
// copy. The output is aligned with the input (the resampler's delay is compensated) and holds
// round(n * target / source) samples. Errors: "resample: <resampler error>".
[[nodiscard]] Result<std::vector<float>> resample(std::span<const float> samples,
                                                  uint32_t source_rate, uint32_t target_rate);
// resample(), or a copy of the input when it fails.
std::vector<float> resample_audio(std::span<const float> samples, uint32_t source_rate,
                                  uint32_t target_rate);

// First-order high-pass: y = alpha * (y_prev + x - x_prev), state carried across calls.
// Thread-safety: one stream, one thread.
class HighPassFilter {
public:
    HighPassFilter(float cutoff, float sample_rate);
    std::vector<float> process(std::span<const float> samples);
    float alpha() const { return m_alpha; }

private:
    float m_sample_rate;
    float m_cutoff;
    float m_alpha;
    float m_prev_input = 0;
    float m_prev_output = 0;
};

// Normalises to -23 LUFS integrated loudness (gain at most +20 dB), clamps to -1 dBFS and
// delays by sample_rate / 100 - 1 samples. Thread-safety: one stream, one thread.
class LoudnessNormalizer {
public:
    ~LoudnessNormalizer();
    // Errors: "Failed to create EBU R128 normalizer: <cause>".
    [[nodiscard]] static Result<std::unique_ptr<LoudnessNormalizer>> create(uint32_t channels,
                                                                            uint32_t sample_rate);
    // As many processed samples as given.
    std::vector<float> normalize_loudness(std::span<const float> samples);
    float gain() const { return m_gain; }

    static constexpr float kCeiling = 0.8912509f;  // 10^(-1/20)
    static constexpr std::size_t kAnalysisBlock = 512;

private:
    struct Meter;  // the EBU R128 meter, kept out of this header
    LoudnessNormalizer(std::unique_ptr<Meter> meter, uint32_t channels, uint32_t sample_rate);
    void measure();

    std::unique_ptr<Meter> m_meter;
    uint32_t m_channels;
    std::vector<float> m_delay_line;
    std::vector<float> m_gain_ring;
    std::size_t m_position = 0;
    std::vector<float> m_analysis_buffer;
    float m_gain = 1.0f;
};

// Replaces characters not allowed in file names (" * / : < > ? \ | and control characters)
// by "_" and removes surrounding Unicode white space. May return an empty text.
std::string sanitize_filename(std::string_view name);

// Creates base / "<sanitised name>_<UTC %Y-%m-%d_%H-%M>" and its ".checkpoints" subfolder
// (existing folders are fine) and returns the folder's path. Errors: the file system's message.
[[nodiscard]] Result<std::filesystem::path> create_meeting_folder(const std::filesystem::path& base,
                                                                  std::string_view meeting_name);
[[nodiscard]] Result<std::filesystem::path> create_meeting_folder(
    const std::filesystem::path& base, std::string_view meeting_name,
    std::chrono::system_clock::time_point now);

}  // namespace audio
