#pragma once

#include "speech_pack/pack_engine.h"

namespace speech_pack {
struct PackVoice;
}

namespace korean_engine {

// The Korean pack: a whisper-medium model for Korean.
const speech_pack::PackSpec& pack();
// How the transcription service names the pack.
const speech_pack::PackVoice& voice();
// The transcription service's Korean slot takes every engine slot() creates.
void install_transcription_slot();

}  // namespace korean_engine
