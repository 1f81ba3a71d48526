#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ml/whisper/tensor_type.h"
#include "ml/whisper/vocabulary.h"
#include "result.h"

namespace ml::whisper {
class Context;
}

// Reference data of the Whisper fixtures folder, for tests and the benchmark.
namespace ml::whisper::testing {

// The whisper folder of the shared fixtures; empty when it is not there.
std::optional<std::filesystem::path> fixture_dir();
std::vector<std::byte> read_bytes(const std::filesystem::path& path);
std::vector<float> read_f32(const std::filesystem::path& path);

// Sizes of a random-weight model; the vocabulary and filters come from a header file. The
// real tiny is {384, 6, 4}, base {512, 8, 6}.
struct RandomDims {
    int n_state, n_head, n_layer;
    TensorType matrices = TensorType::F16;  // F16, F32 or Q5_0
};
inline constexpr RandomDims kRandomTiny{384, 6, 4};
inline constexpr RandomDims kRandomBase{512, 8, 6};

// A whole model file: normal(0, 0.05) weights (seeded, so a seed always gives the same model)
// after the header, filters and vocabulary of `header_file`, a model file without tensors such
// as the fixtures' for-tests files; n_vocab is the file's. Empty when the file cannot be read.
std::vector<std::byte> random_model_bytes(const std::filesystem::path& header_file,
                                          const RandomDims& dims, uint32_t seed = 1);
// The same over the fixtures' multilingual tiny header; empty when the fixtures are not there.
std::vector<std::byte> random_model_bytes(const RandomDims& dims, uint32_t seed = 1);

// random_model_bytes() loaded. Null when the file cannot be read.
std::unique_ptr<Context> random_model(const std::filesystem::path& header_file,
                                      const RandomDims& dims);

// The sentence the sentence model speaks unless told another: eight words, no token repeated.
inline constexpr std::string_view kSentence = "The budget review is moved to Thursday afternoon.";

// A model of the real tiny dimensions, or of `dims` (f16 matrices whatever dims.matrices says),
// with `header_file`'s vocabulary, that decodes `sentence` from any audio of a second or more,
// at a probability of 1.0 for every token, with every beam width, temperature and language
// setting the engine uses. Every encoder and decoder
// block is zero and every layer norm has weight 1 and bias 0, so the audio never reaches the
// output: a position's output is its token's embedding plus its position embedding, normalised,
// against the token embeddings. Position p gets direction p (scale 1000), and the token wanted
// there an embedding row along it (a logit of about 39 against 0 for the others): "en" at 0
// (language detection), "<|0.00|>" at 2 (timestamp mode), the sentence from 3, then
// "<|30.00|>" and end-of-text. End-of-text also answers where a suppressed "<|30.00|>" was
// wanted, and it and every timestamp are pushed down inside the sentence, so no beam ends early.
struct SentenceModel {
    std::vector<std::byte> bytes;
    std::vector<Token> tokens;  // the sentence's tokens, in order
};
// Errors: "sentence model: ..." for a header that cannot be read, a word the vocabulary cannot
// spell, a token the decoder suppresses, or a sentence too long for the positions.
[[nodiscard]] Result<SentenceModel> sentence_model(const std::filesystem::path& header_file,
                                                   std::string_view sentence = kSentence,
                                                   const RandomDims& dims = kRandomTiny);

}  // namespace ml::whisper::testing
