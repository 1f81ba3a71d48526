#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The process-wide choice of how system audio is captured. `CoreAudio` (the default, named
// after the interface's option) records the output's monitor as one mono float32 stream at the
// sink's rate; `ScreenCaptureKit` opens the output's monitor like a microphone, in its own
// format. Not stored: every launch starts with `CoreAudio`.
// Thread-safety: any thread (read-write lock).
namespace audio::capture {

enum class AudioCaptureBackend : std::uint8_t { ScreenCaptureKit = 0, CoreAudio = 1 };

inline constexpr std::array<AudioCaptureBackend, 2> kAllBackends{
    AudioCaptureBackend::ScreenCaptureKit, AudioCaptureBackend::CoreAudio};

// "coreaudio" and "core_audio" give CoreAudio, "screencapturekit" ScreenCaptureKit, any case.
std::optional<AudioCaptureBackend> backend_from_string(std::string_view text);
// "screencapturekit" or "coreaudio".
std::string_view backend_id(AudioCaptureBackend backend);
// "ScreenCaptureKit" or "Core Audio".
std::string_view backend_display_name(AudioCaptureBackend backend);
// "ScreenCaptureKit" or "CoreAudio" (logs).
std::string_view backend_log_name(AudioCaptureBackend backend);
std::string_view backend_description(AudioCaptureBackend backend);

namespace backend_config {
AudioCaptureBackend get();
void set(AudioCaptureBackend backend);
}  // namespace backend_config

}  // namespace audio::capture
