#include "korean_engine/korean_engine.h"

#include "audio/transcription/engine_slots.h"
#include "korean_engine/commands.h"
#include "speech_pack/pack_transcription.h"

namespace korean_engine {

const speech_pack::PackSpec& pack() {
    static const speech_pack::PackSpec spec{"KoreanEngine",
                                            "korean",
                                            "Korean",
                                            "korean",
                                            "whisper-medium-korean.bin",
                                            1'533'763'076,
                                            "ko",
                                            "Korean model",
                                            "korean/whisper-medium-korean.bin",
                                            "MURNAVEL_KOREAN_SHA256"};
    return spec;
}

const speech_pack::PackVoice& voice() {
    static const speech_pack::PackVoice voice{"Korean Whisper (Korean)", "whisper-medium-korean",
                                              "Korean transcription failed: "};
    return voice;
}

void install_transcription_slot() {
    speech_pack::install_transcription_slot(slot(), voice(),
                                            audio::transcription::set_korean_engine);
}

}  // namespace korean_engine
