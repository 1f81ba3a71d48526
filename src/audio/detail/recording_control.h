#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/recording_control.h"

// What the recording start, stop and control bodies share (recording_control.cpp,
// recording_start.cpp, recording_stop.cpp).
namespace audio::detail {

inline constexpr std::string_view kRecordingModule = "recording_commands";

// A copy of the options configured now. Thread-safety: any thread.
recording_commands::RecordingControlOptions control_options();

// "Some(\"text\")" or "None", as the recording logs print an optional text.
std::string optional_debug(const std::optional<std::string>& text);

}  // namespace audio::detail
