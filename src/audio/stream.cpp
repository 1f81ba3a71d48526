#include "audio/stream.h"

#include <chrono>

#include <fmt/format.h>

#include "audio/audio_capture.h"
#include "audio/devices/discovery.h"
#include "logging/log.h"
#include "platform/pulse/record_stream.h"
#include "platform/pulse/shared_context.h"
#include "runtime/runtime.h"

namespace audio {
namespace {

constexpr std::string_view kModule = "stream";
constexpr std::size_t kSystemBlock = 1024;
constexpr std::string_view kStoppedText = "Audio streams were stopped";

using platform::pulse::RecordStream;
using platform::pulse::RecordStreamParams;
using platform::pulse::SampleFormat;
using platform::pulse::SampleSpec;

RecordStreamParams feed(std::shared_ptr<AudioCapture> capture, std::string source, SampleSpec spec,
                        std::size_t block) {
    RecordStreamParams params;
    params.source_name = std::move(source);
    params.spec = spec;
    params.block_samples = block;
    params.on_samples = [capture](std::span<const float> samples) {
        capture->process_audio_data(samples);
    };
    params.on_error = [capture](std::string_view text) { capture->handle_stream_error(text); };
    return params;
}

// The sink a system capture records: the named one, else the default with a warning.
Result<platform::pulse::SinkInfo> system_sink(const devices::AudioDevice& device) {
    auto snapshot = platform::pulse::SharedContext::instance().snapshot();
    if (!snapshot)
        return error(fmt::format("Failed to get default output device: {}", snapshot.error()));
    logging::info(kModule, "🎙️ system audio: Requested output device: '{}'", device.name);
    auto found = devices::get_device_and_config(
        devices::AudioDevice{device.name, devices::DeviceType::Output, device.server_name, ""},
        *snapshot);
    std::string server_name;
    if (found) {
        logging::info(kModule, "✅ system audio: Found device by name: '{}'", device.name);
        server_name = found->device.server_name;
    } else {
        logging::warn(
            kModule,
            "⚠️ system audio: Could not find device '{}': {}. Falling back to default.",
            device.name, found.error());
        server_name = snapshot->default_sink;
    }
    const auto* sink = snapshot->find_sink(server_name);
    if (!sink)
        return error(fmt::format("Failed to get default output device: {}", "no default sink"));
    return *sink;
}

}  // namespace

AudioStream::AudioStream(SharedDevice device, std::unique_ptr<RecordStream> stream)
    : m_device(std::move(device)), m_stream(std::move(stream)) {}

AudioStream::~AudioStream() {
    stop();
}

void AudioStream::stop() {
    if (!m_stream) return;
    logging::info(kModule, "Stopping audio stream for device: {}", m_device->name);
    m_stream.reset();
    logging::info(kModule, "Audio stream stopped for device: {}", m_device->name);
}

Result<std::unique_ptr<AudioStream>> AudioStream::create(SharedDevice device,
                                                         std::shared_ptr<RecordingState> state,
                                                         DeviceType type) {
    return create_with_backend(std::move(device), std::move(state), type,
                               capture::backend_config::get());
}

Result<std::unique_ptr<AudioStream>> AudioStream::create_with_backend(
    SharedDevice device, std::shared_ptr<RecordingState> state, DeviceType type,
    capture::AudioCaptureBackend backend) {
    logging::info(kModule,
                  "🎵 Stream: Creating audio stream for device: {} with backend: {}, "
                  "device_type: {}",
                  device->name, capture::backend_log_name(backend), device_type_name(type));
    const bool system = type == DeviceType::System;
    const bool core = backend == capture::AudioCaptureBackend::CoreAudio;
    logging::info(kModule,
                  "🎵 Stream: use_core_audio = {}, device_type == System: {}, backend == "
                  "CoreAudio: {}",
                  system && core, system, core);
    if (system && core) {
        logging::info(kModule, "🔊 Stream: Creating system audio stream for device: {}",
                      device->name);
        auto sink = system_sink(*device);
        if (!sink) {
            logging::error(kModule, "❌ Stream: system audio capture failed: {}", sink.error());
            return error(fmt::format("Failed to create system audio capture: {}", sink.error()));
        }
        logging::info(kModule, "✅ system audio: Output device: '{}' ({})", sink->description,
                      sink->name);
        const SampleSpec spec{SampleFormat::Float32, sink->spec.rate, 1};
        auto capture = std::make_shared<AudioCapture>(device, std::move(state), spec.rate, 1, type);
        auto stream =
            RecordStream::open(feed(capture, sink->monitor_source_name, spec, kSystemBlock));
        if (!stream) {
            const auto inner = fmt::format("Failed to start device: {}", stream.error());
            logging::error(kModule, "❌ Stream: system audio stream failed: {}", inner);
            return error(fmt::format("Failed to create system audio stream: {}", inner));
        }
        logging::info(kModule, "✅ Stream: system audio stream created with sample rate: {} Hz",
                      spec.rate);
        return std::unique_ptr<AudioStream>(new AudioStream(std::move(device), std::move(*stream)));
    }
    logging::info(kModule, "🎵 Stream: device-input path ({})",
                  backend == capture::AudioCaptureBackend::ScreenCaptureKit ? "ScreenCaptureKit"
                                                                            : "sound server");
    auto config = TRY(devices::get_device_and_config(*device));
    logging::info(kModule, "Audio config - Sample rate: {}, Channels: {}, Format: {}",
                  config.spec.rate, config.spec.channels,
                  platform::pulse::sample_format_name(config.spec.format));
    auto resolved = std::make_shared<const devices::AudioDevice>(config.device);
    auto capture = std::make_shared<AudioCapture>(resolved, std::move(state), config.spec.rate,
                                                  config.spec.channels, type);
    auto stream = TRY(RecordStream::open(feed(capture, config.source_name, config.spec, 0)));
    logging::info(kModule, "✅ Stream started for device: {}", device->name);
    return std::unique_ptr<AudioStream>(new AudioStream(std::move(device), std::move(stream)));
}

bool AudioStreamManager::SystemSlot::store(std::unique_ptr<AudioStream> fresh) {
    std::unique_ptr<AudioStream> previous;
    bool stored = false;
    {
        std::lock_guard lock(mutex);
        stored = !stopped;
        previous = stored ? std::exchange(stream, std::move(fresh)) : std::move(fresh);
    }
    if (previous) previous->stop();
    return stored;
}

AudioStreamManager::AudioStreamManager(std::shared_ptr<RecordingState> state)
    : m_state(std::move(state)) {}

AudioStreamManager::~AudioStreamManager() {
    stop_streams();
}

namespace {

// Opens the system stream and stores it in the slot (blocking; on the blocking pool).
// Errors: the stream's, or "Audio streams were stopped".
Result<void> open_system(AudioStreamManager::SystemSlot& slot, const SharedDevice& device,
                         const std::shared_ptr<RecordingState>& state) {
    auto stream = TRY(AudioStream::create(device, state, DeviceType::System));
    state->set_system_device(device);
    if (!slot.store(std::move(stream))) return error(std::string(kStoppedText));
    return {};
}

}  // namespace

Result<void> AudioStreamManager::start_streams(SharedDevice microphone, SharedDevice system) {
    const auto backend = capture::backend_config::get();
    logging::info(kModule, "🎙️ Starting audio streams with backend: {}",
                  capture::backend_log_name(backend));
    if (microphone) {
        logging::info(kModule, "🎤 Creating microphone stream: {}", microphone->name);
        auto stream = AudioStream::create(microphone, m_state, DeviceType::Microphone);
        if (!stream) {
            logging::error(kModule, "❌ Failed to create microphone stream: {}", stream.error());
            return error(stream.error());
        }
        m_state->set_microphone_device(microphone);
        m_microphone = std::move(*stream);
        logging::info(kModule, "✅ Microphone stream created successfully");
    } else {
        logging::info(kModule, "ℹ️ No microphone device specified, skipping microphone stream");
    }
    if (system) {
        logging::info(kModule, "🔊 Attaching system audio stream ASYNC: {} (backend: {})",
                      system->name, capture::backend_log_name(backend));
        runtime::detail::post_blocking([slot = m_system, system, state = m_state, backend] {
            auto attached = open_system(*slot, system, state);
            if (attached)
                logging::info(kModule, "✅ System audio stream attached (async, {} backend)",
                              capture::backend_log_name(backend));
            else if (attached.error() == kStoppedText)
                logging::info(kModule, "System audio stream attached after the stop; stopped it");
            else
                logging::warn(
                    kModule,
                    "⚠️ Failed to create system audio stream (continuing mic-only): {}",
                    attached.error());
        });
    } else {
        logging::info(kModule, "ℹ️ No system device specified, skipping system audio stream");
        if (!m_microphone) return error("No audio streams could be created");
    }
    return {};
}

runtime::Task<Result<void>> AudioStreamManager::restart_system_stream(SharedDevice device) {
    logging::info(kModule, "🔄 Restarting system audio stream only: {}", device->name);
    std::unique_ptr<AudioStream> old;
    {
        std::lock_guard lock(m_system->mutex);
        old = std::move(m_system->stream);
    }
    if (old) old->stop();
    co_await runtime::sleep(std::chrono::milliseconds(100));
    auto job = [slot = m_system, device, state = m_state] {
        return open_system(*slot, device, state);
    };
    auto opened = co_await runtime::spawn_blocking(std::move(job));
    if (!opened) co_return opened;
    logging::info(kModule, "✅ System audio stream restarted");
    co_return Result<void>{};
}

runtime::Task<Result<void>> AudioStreamManager::restart_microphone_stream(SharedDevice device) {
    logging::info(kModule, "🔄 Restarting microphone stream only: {}", device->name);
    if (auto old = std::move(m_microphone)) old->stop();
    co_await runtime::sleep(std::chrono::milliseconds(100));
    auto opened = std::make_shared<std::unique_ptr<AudioStream>>();
    auto job = [device, state = m_state, opened]() -> Result<void> {
        *opened = TRY(AudioStream::create(device, state, DeviceType::Microphone));
        return {};
    };
    auto created = co_await runtime::spawn_blocking(std::move(job));
    if (!created) co_return created;
    m_state->set_microphone_device(device);
    m_microphone = std::move(*opened);
    logging::info(kModule, "✅ Microphone stream restarted");
    co_return Result<void>{};
}

void AudioStreamManager::stop_streams() {
    logging::info(kModule, "Stopping all audio streams");
    if (auto mic = std::move(m_microphone)) mic->stop();
    std::unique_ptr<AudioStream> system;
    {
        std::lock_guard lock(m_system->mutex);
        m_system->stopped = true;
        system = std::move(m_system->stream);
    }
    if (system) system->stop();
    logging::info(kModule, "All audio streams stopped successfully");
}

std::size_t AudioStreamManager::active_stream_count() const {
    std::lock_guard lock(m_system->mutex);
    return (m_microphone ? 1 : 0) + (m_system->stream ? 1 : 0);
}

}  // namespace audio
