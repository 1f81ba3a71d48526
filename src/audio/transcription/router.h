#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ipc/forward.h"

// The process-wide transcription route: local speech engines or the cloud stream.
// Thread-safety: any thread; the route is one sequentially consistent atomic byte.
namespace audio::transcription::router {

enum class TranscriptionMode : std::uint8_t { Local = 0, Cloud = 1 };

// "Local" or "Cloud".
std::string_view mode_name(TranscriptionMode mode);

// Stores the route and logs it.
void set_mode(TranscriptionMode mode);

// The stored route alone (the cloud stream's fall-back check reads only this).
TranscriptionMode mode();

// The local-Whisper kill switch: MURNAVEL_SUPPRESS_WHISPER is "1" or "true" in any case.
// Read once per process, on first use.
bool suppress_whisper_env();
// The kill switch's rule for one value of the variable (empty: unset).
bool suppress_value_is_on(std::optional<std::string_view> value);

// The effective route: cloud when the stored route is Cloud or the kill switch is on.
bool is_cloud_route();

// Rows `get_cloud_transcription_flag` and `set_cloud_transcription_flag` (both sync).
void register_commands(ipc::CommandTable& table);

}  // namespace audio::transcription::router
