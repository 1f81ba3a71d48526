#include "audio/capture/backend_config.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "logging/log.h"

namespace audio::capture {
namespace {

std::shared_mutex g_mutex;
AudioCaptureBackend g_backend = AudioCaptureBackend::CoreAudio;

}  // namespace

std::optional<AudioCaptureBackend> backend_from_string(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "coreaudio" || lowered == "core_audio") return AudioCaptureBackend::CoreAudio;
    if (lowered == "screencapturekit") return AudioCaptureBackend::ScreenCaptureKit;
    return std::nullopt;
}

std::string_view backend_id(AudioCaptureBackend backend) {
    return backend == AudioCaptureBackend::CoreAudio ? "coreaudio" : "screencapturekit";
}

std::string_view backend_display_name(AudioCaptureBackend backend) {
    return backend == AudioCaptureBackend::CoreAudio ? "Core Audio" : "ScreenCaptureKit";
}

std::string_view backend_log_name(AudioCaptureBackend backend) {
    return backend == AudioCaptureBackend::CoreAudio ? "CoreAudio" : "ScreenCaptureKit";
}

std::string_view backend_description(AudioCaptureBackend backend) {
    return backend == AudioCaptureBackend::CoreAudio
               ? "Direct Core Audio API - Lower latency, more control over audio pipeline"
               : "Apple's ScreenCaptureKit framework - Higher level API with good compatibility";
}

namespace backend_config {

AudioCaptureBackend get() {
    std::shared_lock lock(g_mutex);
    return g_backend;
}

void set(AudioCaptureBackend backend) {
    logging::info("backend_config", "Switching audio capture backend to: {}",
                  backend_log_name(backend));
    std::unique_lock lock(g_mutex);
    g_backend = backend;
}

}  // namespace backend_config
}  // namespace audio::capture
