#pragma once

#include <span>
#include <vector>

namespace ml {
class ThreadPool;
}

namespace ml::whisper {

constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
constexpr int kHopLength = 160;
constexpr int kChunkSeconds = 30;
constexpr int kChunkFrames = kChunkSeconds * kSampleRate / kHopLength;  // 3000

// A log-mel spectrogram, band-major: value (band m, frame t) at m * n_len + t.
struct Mel {
    int n_mel = 0;
    int n_len = 0;      // frames, including the 30 s of trailing padding
    int n_len_org = 0;  // frames that hold audio
    std::vector<float> data;
};

// The Whisper log-mel spectrogram of 16 kHz mono samples with the model's filters
// ([n_mel][201], row-major): reflect-padded front, zero-padded end, periodic Hann window,
// 400-point DFT, power, filter bank, log10, clamped to 8 below the maximum, scaled.
Mel log_mel_spectrogram(std::span<const float> samples, std::span<const float> filters, int n_mel,
                        ml::ThreadPool& pool);

}  // namespace ml::whisper
