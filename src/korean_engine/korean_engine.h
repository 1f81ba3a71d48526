#pragma once

#include "speech_pack/pack_engine.h"

namespace korean_engine {

// The Korean pack: a whisper-medium model for Korean.
const speech_pack::PackSpec& pack();

}  // namespace korean_engine
