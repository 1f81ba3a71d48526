#pragma once

#include <span>

#include "result.h"

namespace audio {

// The frame-by-frame speech probability source of a VadSession: the Silero model in the
// program, or a scripted sequence in tests. Lifetime: owned by its session.
// Thread-safety: one thread at a time.
class SpeechModel {
public:
    virtual ~SpeechModel() = default;
    // Runs one frame and returns its speech probability, carrying recurrent state to the next
    // frame. On error the state is left as it was.
    [[nodiscard]] virtual Result<float> forward(std::span<const float> frame) = 0;
};

}  // namespace audio
