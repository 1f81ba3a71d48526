/*
 * Converts each buffer from one capture stream into a mono chunk at the 48 kHz pipeline rate and
 * hands it to the shared RecordingState. The constructor decides once, from the device rate and
 * type, whether a persistent resampler is needed and whether the microphone gets a high-pass
 * filter and a loudness normaliser. These objects and the leftover-sample buffer then persist
 * across calls under m_mutex. process_audio_data mixes to mono, resamples through resample_locked,
 * filters microphone audio, numbers the chunk from an atomic counter and sends it, turning send
 * failures into reported errors. handle_stream_error maps error texts through
 * classify_stream_error.
 */
#include "audio/audio_capture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "audio/audio_processing.h"
#include "audio/devices/device_kind.h"
#include "audio/stream_resampler.h"
#include "logging/log.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "audio_capture";

// Root mean square, summed in double; an empty span gives 0 rather than a division by zero.
float rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0;
    for (float x : samples) sum += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// Largest absolute sample value, or 0 for an empty span.
float peak(std::span<const float> samples) {
    float p = 0;
    for (float x : samples) p = std::max(p, std::fabs(x));
    return p;
}

// Maps a resample_quality label to the text logged at construction. Any label not matched here
// falls through to the anti-aliased downsampling text.
std::string_view strategy_text(std::string_view label) {
    if (label == "High-quality upsampling")
        return "High-quality upsampling (sinc_len=512, Cubic interpolation)";
    if (label == "Moderate upsampling") return "Moderate upsampling (sinc_len=384, Cubic)";
    if (label == "Small upsampling") return "Small upsampling (sinc_len=256, Linear)";
    if (label == "Moderate downsampling") return "Moderate downsampling (sinc_len=384, Linear)";
    return "Anti-aliased downsampling (sinc_len=512, Cubic)";
}

// Each char passes through unsigned char before std::tolower, so negative byte values never reach
// it.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

}  // namespace

// Rules are tried in order and a text matching several keeps the first, so "permission lost and
// channel closed" is PermissionDenied, not ChannelClosed. A text matching no rule, including an
// empty one, is StreamFailed.
AudioError classify_stream_error(std::string_view error_text) {
    const std::string text = lower(error_text);
    if (contains_any(text,
                     {"device is no longer available", "device not found", "device disconnected",
                      "no such device", "device unavailable", "device removed"}))
        return AudioError::DeviceDisconnected;
    if (contains_any(text, {"permission", "access denied"})) return AudioError::PermissionDenied;
    if (contains_any(text, {"channel closed"})) return AudioError::ChannelClosed;
    return AudioError::StreamFailed;
}

// m_ratio avoids dividing by a zero device rate by using 1.0 instead; 44100 Hz gives 48000 / 44100
// ≈ 1.088. A zero rate still counts as needing resampling, because it differs from kPipelineRate.
AudioCapture::AudioCapture(SharedDevice device, std::shared_ptr<RecordingState> recording_state,
                           std::uint32_t device_sample_rate, std::uint16_t channels,
                           DeviceType device_type)
    : m_device(std::move(device)),
      m_recording_state(std::move(recording_state)),
      m_device_sample_rate(device_sample_rate),
      m_channels(channels),
      m_device_type(device_type),
      m_needs_resampling(device_sample_rate != kPipelineRate),
      m_ratio(device_sample_rate == 0
                  ? 1.0
                  : static_cast<double>(kPipelineRate) / static_cast<double>(device_sample_rate)) {
    const std::string_view name = m_device ? std::string_view(m_device->name) : "unknown";
    // The detected kind only feeds the log lines below; a missing device is logged as "unknown"
    // with no bus.
    const auto kind = devices::detect_input_device_kind(
        name, static_cast<std::uint32_t>(kResamplerBlock), device_sample_rate,
        m_device ? std::optional<std::string_view>(m_device->bus) : std::nullopt);
    const std::string_view type_name = device_type_name(device_type);
    if (m_needs_resampling) {
        logging::warn(kModule, "⚠️ SAMPLE RATE MISMATCH DETECTED ⚠️");
        logging::warn(kModule,
                      "🔄 [{}] Audio device '{}' ({}) reports {} Hz (pipeline expects {} Hz)",
                      type_name, name, devices::input_device_kind_name(kind), device_sample_rate,
                      kPipelineRate);
        logging::warn(kModule, "🔄 Automatic resampling will be applied: {} Hz → {} Hz",
                      device_sample_rate, kPipelineRate);
        // resample_quality is not called for a zero device rate.
        if (device_sample_rate != 0)
            logging::info(kModule, "   Resampling strategy: {}",
                          strategy_text(resample_quality(device_sample_rate, kPipelineRate).label));
    } else {
        logging::info(kModule, "✅ [{}] Audio device '{}' ({}) uses {} Hz (matches pipeline)",
                      type_name, name, devices::input_device_kind_name(kind), device_sample_rate);
    }

    if (device_type == DeviceType::System) {
        logging::info(kModule, "ℹ️ System audio '{}' captured raw (no enhancement)", name);
    } else {
        // Built at kPipelineRate rather than the device rate, because process_audio_data applies
        // the filters after resampling. System audio gets no filters, so its pointers stay null.
        m_high_pass = std::make_unique<HighPassFilter>(80.0f, static_cast<float>(kPipelineRate));
        logging::info(kModule, "✅ High-pass filter initialized for microphone '{}' (cutoff: 80 Hz)",
                      name);
        // One channel, because blocks are already mono when the normaliser runs. If creation
        // fails, microphone audio is sent without normalisation.
        if (auto normalizer = LoudnessNormalizer::create(1, kPipelineRate)) {
            m_normalizer = std::move(*normalizer);
            logging::info(kModule,
                          "✅ EBU R128 normalizer initialized for microphone '{}' (target: -23 "
                          "LUFS)",
                          name);
        } else {
            logging::warn(kModule,
                          "⚠️ Failed to create normalizer for microphone: {}, normalization "
                          "disabled",
                          normalizer.error());
        }
    }

    if (m_needs_resampling) {
        // On failure m_resampler stays null, and resample_locked converts each incoming block on
        // its own with resample_audio.
        if (auto resampler = StreamResampler::create(device_sample_rate, kPipelineRate)) {
            m_resampler = std::move(*resampler);
            logging::info(kModule,
                          "✅ Persistent resampler initialized for '{}' ({}Hz → {}Hz, "
                          "chunk_size={})",
                          name, device_sample_rate, kPipelineRate, kResamplerBlock);
            logging::info(kModule,
                          "   Buffering enabled for variable-size chunks (e.g., 320, 512, 1024, "
                          "etc.)");
        } else {
            logging::warn(kModule,
                          "⚠️ Failed to create persistent resampler: {}, will use fallback",
                          resampler.error());
        }
    }
}

AudioCapture::~AudioCapture() = default;

// Every input block is appended to m_input_buffer first, and the resampler consumes only whole
// 512-sample blocks, leaving any remainder for the next call. For example, a first 441-sample
// block runs no block and returns false; the second brings the buffer to 882, one block runs and
// 370 samples wait.
bool AudioCapture::resample_locked(std::vector<float>& mono) {
    const float input_rms = rms(mono);
    const std::size_t input_length = mono.size();
    m_input_buffer.insert(m_input_buffer.end(), mono.begin(), mono.end());
    std::vector<float> output;
    bool failed = false;
    if (m_resampler) {
        std::vector<float> block(kResamplerBlock);
        while (m_input_buffer.size() >= kResamplerBlock) {
            std::copy_n(m_input_buffer.begin(), kResamplerBlock, block.begin());
            m_input_buffer.erase(
                m_input_buffer.begin(),
                m_input_buffer.begin() + static_cast<std::ptrdiff_t>(kResamplerBlock));
            if (auto done = m_resampler->process(block, output); !done) {
                logging::warn(kModule, "⚠️ Persistent resampler processing failed: {}",
                              done.error());
                failed = true;
                break;
            }
        }
    }
    if (!output.empty()) {
        // Logs on every hundredth chunk number, starting with chunk 0. A silent input reports 100%
        // instead of dividing by zero.
        const std::uint64_t counter = m_chunk_counter.load();
        if (counter % 100 == 0) {
            const float output_rms = rms(output);
            const std::string_view type_name = device_type_name(m_device_type);
            logging::info(kModule,
                          "🔄 [{}] Persistent buffered resampler: {}Hz → {}Hz (ratio: {:.2f}x)",
                          type_name, m_device_sample_rate, kPipelineRate, m_ratio);
            logging::info(
                kModule, "   Chunk {}: {} → {} samples, RMS preservation: {:.1f}%, buffer: {}",
                counter, input_length, output.size(),
                input_rms == 0 ? 100.0f : output_rms / input_rms * 100.0f, m_input_buffer.size());
        }
        mono = std::move(output);
        return true;
    }
    // The resampler works but has no full block yet, so this call produces nothing.
    if (m_resampler && !failed) return false;
    // No persistent resampler, or it failed: this block alone.
    mono = resample_audio(mono, m_device_sample_rate, kPipelineRate);
    return true;
}

void AudioCapture::process_audio_data(std::span<const float> samples) {
    // Returns before touching any state, so a buffer arriving outside a recording is neither
    // buffered nor numbered.
    if (!m_recording_state->is_recording()) return;
    std::vector<float> block = m_channels >= 2 ? audio_to_mono(samples, m_channels)
                                               : std::vector<float>(samples.begin(), samples.end());
    {
        std::lock_guard lock(m_mutex);
        // A false return means the samples are held for a later call, so nothing is numbered or
        // sent.
        if (m_needs_resampling && !resample_locked(block)) return;
        // Filtering follows resampling, so the filters always see 48 kHz mono; the high-pass runs
        // before normalisation.
        if (m_device_type == DeviceType::Microphone) {
            if (m_high_pass) block = m_high_pass->process(block);
            if (m_normalizer) {
                block = m_normalizer->normalize_loudness(block);
                const std::uint64_t counter = m_chunk_counter.load();
                if (counter % 200 == 0)
                    logging::debug(kModule,
                                   "🎤 After normalization chunk {}: RMS={:.4f}, Peak={:.4f}",
                                   counter, rms(block), peak(block));
            }
        }
    }
    AudioChunk chunk;
    chunk.data = std::move(block);
    // The id is taken after the lock is released; fetch_add still keeps ids unique and increasing.
    chunk.chunk_id = m_chunk_counter.fetch_add(1);
    chunk.timestamp = m_recording_state->get_recording_duration().value_or(0.0);
    // This is 48000 in every case, because m_needs_resampling is false only when the device
    // already runs at kPipelineRate.
    chunk.sample_rate = m_needs_resampling ? kPipelineRate : m_device_sample_rate;
    chunk.device_type = m_device_type;
    const std::uint64_t id = chunk.chunk_id;
    auto sent = m_recording_state->send_audio_chunk(std::move(chunk));
    if (sent) {
        // Logs the incoming interleaved sample count, not the length of the chunk.
        logging::debug(kModule, "Sent audio chunk {} ({} samples)", id, samples.size());
    } else if (sent.error().find("Audio pipeline not ready") != std::string::npos) {
        logging::debug(kModule, "Audio pipeline not ready yet, skipping chunk {}", id);
    } else {
        logging::warn(kModule, "Failed to send audio chunk: {}", sent.error());
        m_recording_state->report_error(AudioError::ProcessingFailed);
    }
}

void AudioCapture::handle_stream_error(std::string_view error_text) {
    const std::string_view name = m_device ? std::string_view(m_device->name) : "unknown";
    logging::error(kModule, "Audio stream error for {}: {}", name, error_text);
    const AudioError kind = classify_stream_error(error_text);
    const std::string text = lower(error_text);
    // Every error is reported whatever its kind, and the warnings only add log detail. A
    // StreamFailed text containing both "stream" and "failed", such as "Stream failed: connection
    // terminated", gets no unknown-error warning, while "something odd" does.
    if (kind == AudioError::DeviceDisconnected) {
        logging::warn(kModule, "🔌 Device disconnect detected for: {}", name);
    } else if (kind == AudioError::StreamFailed && !(text.find("stream") != std::string::npos &&
                                                     text.find("failed") != std::string::npos)) {
        logging::warn(kModule, "Unknown audio error: {}", error_text);
    }
    m_recording_state->report_error(kind);
}

}  // namespace audio
