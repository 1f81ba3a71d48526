#pragma once

#include "speech_pack/pack_engine.h"

namespace kotoba_engine {

// The Japanese pack: the Kotoba Whisper v2.0 model, quantised to q5_0.
const speech_pack::PackSpec& pack();

}  // namespace kotoba_engine
