#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// The dictation microphone: the thread "dictation-mic" keeps one input stream open while a
// session listens and hands 3200-byte 16 kHz PCM16 frames to the socket task.
// Thread-safety: any thread; start and stop block (up to 5 s, and one poll plus the flush).
namespace dictation {
class WsSender;
}

namespace dictation::session {

// Stops any capture first; returns once the stream runs. `on_failure` is called once when
// the stream fails while capturing. Errors: the capture texts.
[[nodiscard]] Result<void> start_mic(const std::optional<std::string>& device, WsSender tx,
                                     std::function<void(std::string_view)> on_failure);
// Returns once the thread has ended and its last audio is in the channel.
void stop_mic();

}  // namespace dictation::session
