#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "audio/recording_state.h"

// Turns one capture stream's raw buffers into 48 kHz mono chunks for the live pipeline:
// mono mix, persistent resampling in 512-frame blocks, and for the microphone an 80 Hz
// high-pass and loudness normalisation; then numbers, time-stamps and sends each chunk
// through the recording state. Stream errors are classified into an AudioError.
// Lifetime: one per capture stream, dropped with it. Thread-safety: any thread; calls for one
// stream are serialised by its lock (the stream's drain thread is the only caller in practice).
namespace audio {

class HighPassFilter;
class LoudnessNormalizer;
class StreamResampler;

class AudioCapture {
public:
    static constexpr std::uint32_t kPipelineRate = 48000;
    static constexpr std::size_t kResamplerBlock = 512;

    // Never fails: a filter, normaliser or resampler that cannot be made is left out with a
    // warning.
    AudioCapture(SharedDevice device, std::shared_ptr<RecordingState> recording_state,
                 std::uint32_t device_sample_rate, std::uint16_t channels, DeviceType device_type);
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // One buffer of interleaved float samples with `channels` channels. Nothing happens while
    // the recording is not running; samples may wait for a full resampler block.
    void process_audio_data(std::span<const float> samples);
    // Logs and classifies a stream error text, and reports it to the recording state.
    void handle_stream_error(std::string_view error_text);

    bool needs_resampling() const { return m_needs_resampling; }
    std::uint64_t chunks_sent() const { return m_chunk_counter.load(); }

private:
    // The block at 48 kHz; empty when it waits for more input. Requires: m_mutex held.
    bool resample_locked(std::vector<float>& mono);

    const SharedDevice m_device;
    const std::shared_ptr<RecordingState> m_recording_state;
    const std::uint32_t m_device_sample_rate;
    const std::uint16_t m_channels;
    const DeviceType m_device_type;
    const bool m_needs_resampling;
    const double m_ratio;
    std::atomic<std::uint64_t> m_chunk_counter{0};

    std::mutex m_mutex;  // guards everything below
    std::unique_ptr<StreamResampler> m_resampler;
    std::deque<float> m_input_buffer;
    std::unique_ptr<HighPassFilter> m_high_pass;
    std::unique_ptr<LoudnessNormalizer> m_normalizer;
};

// The classification of a stream error text (case-insensitive; the first rule wins).
AudioError classify_stream_error(std::string_view error_text);

}  // namespace audio
