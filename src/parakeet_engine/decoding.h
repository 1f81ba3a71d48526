#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parakeet_engine/model.h"

namespace parakeet_engine {

inline constexpr int kMaxSymbolsPerFrame = 10;
inline constexpr float kSecondsPerFrame = 0.08f;

// The result for one row of a batch.
struct TimestampedResult {
    std::string text;
    std::vector<float> timestamps;    // per emitted token: its encoder frame × 0.08 s
    std::vector<std::string> tokens;  // per emitted token: its vocabulary text
};

// Joins token pieces and tidies their spaces: a leading space goes, a space before a non-word
// character or at the end goes, a space (any Unicode space) before a word becomes " ".
std::string assemble_text(const std::vector<std::string>& pieces);

// Greedy token decoding over `frames` ([length, dim], row-major): at most ten tokens per frame,
// a blank moves to the next frame and keeps the old state, ties go to the higher id, duration
// logits past the vocabulary are ignored.
ParakeetResult<TimestampedResult> greedy_decode(DecoderJoint& model, const float* frames,
                                                int64_t length, int64_t dim);

// Preprocesses, encodes and decodes every row of waveforms [batch, samples] (float) with
// lengths [batch] (int64).
ParakeetResult<std::vector<TimestampedResult>> recognize_batch(ParakeetModel& model,
                                                               const ml::onnx::Tensor& waveforms,
                                                               const ml::onnx::Tensor& lengths);
// One chunk of 16 kHz samples as a batch of one.
ParakeetResult<TimestampedResult> transcribe_samples(ParakeetModel& model,
                                                     std::vector<float> samples);

}  // namespace parakeet_engine
