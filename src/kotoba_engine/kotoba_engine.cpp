#include "kotoba_engine/kotoba_engine.h"

#include "audio/transcription/engine_slots.h"
#include "kotoba_engine/commands.h"
#include "speech_pack/pack_transcription.h"

namespace kotoba_engine {

const speech_pack::PackSpec& pack() {
    static const speech_pack::PackSpec spec{"KotobaEngine",
                                            "kotoba",
                                            "Kotoba",
                                            "kotoba",
                                            "ggml-kotoba-whisper-v2.0-q5_0.bin",
                                            537'819'875,
                                            "ja",
                                            "Kotoba model",
                                            "kotoba/ggml-kotoba-whisper-v2.0-q5_0.bin",
                                            "MURNAVEL_KOTOBA_SHA256"};
    return spec;
}

const speech_pack::PackVoice& voice() {
    static const speech_pack::PackVoice voice{"Kotoba Whisper (Japanese)", "kotoba-whisper-v2.0",
                                              "Japanese transcription failed: "};
    return voice;
}

void install_transcription_slot() {
    speech_pack::install_transcription_slot(slot(), voice(),
                                            audio::transcription::set_kotoba_engine);
}

}  // namespace kotoba_engine
