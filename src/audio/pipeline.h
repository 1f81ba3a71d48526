#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/devices/device_kind.h"
#include "audio/recording_state.h"
#include "audio/vad.h"
#include "result.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"

// The live pipeline of one recording: it segments each channel into speech for the
// transcription worker (16 kHz chunks, local route only), stamps the last microphone speech,
// and mixes both channels into 600 ms windows for the recording writer and the cloud stream.
namespace audio {

// The microphone and system queues of the mixer. Thread-safety: one owner (the pipeline).
class AudioMixerRingBuffer {
public:
    explicit AudioMixerRingBuffer(std::uint32_t sample_rate);

    // Appends to a channel's queue and trims it to its newest max_buffer_size() samples.
    void add_samples(bool is_system, std::span<const float> samples);
    // Empty while both queues are below one window; else a window per channel, the shorter
    // one padded with zeros at its end.
    std::optional<std::pair<std::vector<float>, std::vector<float>>> extract_window();
    // Everything queued, at its own length (the last, partial window of a recording).
    std::pair<std::vector<float>, std::vector<float>> take_remaining();
    void clear();

    std::size_t window_size() const { return m_window_size; }
    std::size_t max_buffer_size() const { return m_max_buffer_size; }
    std::size_t mic_len() const { return m_mic.size(); }
    std::size_t system_len() const { return m_system.size(); }

private:
    std::size_t m_window_size;
    std::size_t m_max_buffer_size;
    std::deque<float> m_mic;
    std::deque<float> m_system;
};

// Sample-wise sum at the longer length; a sum beyond ±1 becomes ±1.
std::vector<float> mix_window(std::span<const float> mic, std::span<const float> system);

// The time of the last microphone speech, for the silence-based auto-pause.
// Thread-safety: any thread (one relaxed atomic).
namespace speech_activity {
// Milliseconds since the process anchor plus one; 0 when no speech was heard.
std::uint64_t last_speech_ms();
void stamp_now();
void reset();
// Seconds since the last stamp (never negative); empty when none.
std::optional<double> seconds_since_last_speech();
}  // namespace speech_activity

// Where mixed windows go for the cloud stream. The cloud session installs it; empty, windows
// go to the writer only. Thread-safety: set from any thread; called on the pipeline task.
using MixedAudioHook = std::function<void(std::span<const float>)>;
void set_push_if_active_hook(MixedAudioHook hook);

struct VadResetDone {};
// Rebuilds the segmenters; `ack` completes once it was handled, whether it worked or not.
struct PipelineControlMsg {
    std::shared_ptr<runtime::OneShotSender<VadResetDone>> ack;
};

// One channel's speech segmenter as the pipeline uses it (ContinuousVadProcessor in the
// application; tests script segments). Thread-safety: one owner, one thread.
class ChannelSegmenter {
public:
    virtual ~ChannelSegmenter() = default;
    [[nodiscard]] virtual Result<std::vector<SpeechSegment>> process_audio(
        std::span<const float> samples) = 0;
    [[nodiscard]] virtual Result<std::vector<SpeechSegment>> flush() = 0;
};

// Builds one segmenter; the pipeline's default runs the embedded Silero model.
using SegmenterFactory =
    std::function<Result<std::unique_ptr<ChannelSegmenter>>(const ContinuousVadProcessor::Params&)>;
// The Silero segmenter.
Result<std::unique_ptr<ChannelSegmenter>> make_silero_segmenter(
    const ContinuousVadProcessor::Params& params);

struct PipelineStartParams {
    explicit PipelineStartParams(runtime::Sender<AudioChunk> transcription)
        : transcription_sender(std::move(transcription)) {}

    std::shared_ptr<RecordingState> recording_state;
    runtime::Sender<AudioChunk> transcription_sender;
    std::uint32_t sample_rate = 48000;
    std::optional<runtime::Sender<AudioChunk>> recording_sender;
    std::string microphone_name;
    devices::InputDeviceKind microphone_kind = devices::InputDeviceKind::Unknown;
    std::string system_name;
    devices::InputDeviceKind system_kind = devices::InputDeviceKind::Unknown;
    SegmenterFactory segmenter_factory;  // empty: the Silero segmenter
};

// Owns the pipeline task of one recording and its two input channels.
// Lifetime: held by the recording manager; dropping it drops the senders and leaves the task
// to end by itself. Thread-safety: one owner at a time.
class AudioPipelineManager {
public:
    AudioPipelineManager() = default;
    AudioPipelineManager(const AudioPipelineManager&) = delete;
    AudioPipelineManager& operator=(const AudioPipelineManager&) = delete;

    // Starts the task and gives the recording state a sender of its input. Never fails.
    [[nodiscard]] Result<void> start(PipelineStartParams params);
    // Sends the flush signals, drops this side of both channels and waits for the task, which
    // ends once the recording state's sender is gone too (RecordingState::stop_recording).
    runtime::Task<Result<void>> force_flush_and_stop();

    // Empty before start and after the stop.
    const std::optional<runtime::Sender<PipelineControlMsg>>& control_sender() const {
        return m_control_sender;
    }
    const std::optional<runtime::Sender<AudioChunk>>& audio_sender() const {
        return m_audio_sender;
    }

    static constexpr std::uint64_t kFlushChunkId = std::numeric_limits<std::uint64_t>::max();

private:
    std::optional<runtime::OneShotReceiver<bool>> m_pipeline_task;  // completes when it ends
    std::optional<runtime::Sender<AudioChunk>> m_audio_sender;
    std::optional<runtime::Sender<PipelineControlMsg>> m_control_sender;
};

// Segmenter settings of the two channels.
ContinuousVadProcessor::Params microphone_vad_params(std::uint32_t sample_rate);
ContinuousVadProcessor::Params system_vad_params(std::uint32_t sample_rate);

}  // namespace audio
