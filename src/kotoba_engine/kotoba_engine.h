#pragma once

#include "speech_pack/pack_engine.h"

namespace speech_pack {
struct PackVoice;
}

namespace kotoba_engine {

// The Japanese pack: the Kotoba Whisper v2.0 model, quantised to q5_0.
const speech_pack::PackSpec& pack();
// How the transcription service names the pack.
const speech_pack::PackVoice& voice();
// The transcription service's Japanese slot takes every engine slot() creates.
void install_transcription_slot();

}  // namespace kotoba_engine
