#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "result.h"

// Reading audio files (WAV in its PCM, float and extensible forms, FLAC, Ogg and the other
// containers libsndfile knows) into float samples.
namespace audio {

struct SoundFile {
    int sample_rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved frames; integer formats scaled into [-1, 1)
    // The file ends before the length its header gives: `samples` holds the whole frames
    // present.
    bool truncated = false;

    size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// Reads the whole file. Errors: "audio file <name>: <cause>", the cause in libsndfile's words
// for a file it cannot open or decode ("Format not recognised.", ...), or "read failed: ...".
// Thread-safety: any thread.
[[nodiscard]] Result<SoundFile> read_sound_file(const std::filesystem::path& path);

// The samples of a file that must hold `channels` channels at `sample_rate` Hz, interleaved.
// Errors: those of read_sound_file, or "audio file <name>: <n> channels, expected <m>" /
// "audio file <name>: <r> Hz, expected <s> Hz" / "audio file <name>: data chunk truncated".
[[nodiscard]] Result<std::vector<float>> read_samples(const std::filesystem::path& path,
                                                      int sample_rate, int channels = 1);

}  // namespace audio
