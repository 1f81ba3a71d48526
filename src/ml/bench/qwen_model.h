#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ml/gguf/tensor_type.h"
#include "result.h"

namespace ml::gguf {
class GgufWriter;
class Model;
}  // namespace ml::gguf

// For the benchmarks: random-weight models with the dimensions of Qwen2.5-3B, written with our
// GGUF writer in set-up (nothing is downloaded). Weights are seeded, so a mix always gives the
// same model.
namespace ml::bench {

inline constexpr uint32_t kQwenEmbd = 2048, kQwenLayers = 36, kQwenFf = 11008, kQwenHeads = 16,
                          kQwenHeadsKv = 2, kQwenHeadDim = 128;
inline constexpr uint32_t kQwenVocab = 151936;

// The weight types of a generated model: Q4_K_M (Q4_K matrices, Q6_K for the tied embedding
// and half of the attn_v and ffn_down matrices), or every matrix in Q8_0 or in Q4_0.
enum class Mix { Q4_K_M, Q8_0, Q4_0 };
const char* mix_name(Mix mix);

// One matrix of `rows` × `cols` for the mix; `more_bits` marks the ones Q4_K_M keeps in Q6_K.
struct Matrix {
    gguf::TensorType type;
    std::vector<uint8_t> data;
};
Matrix random_matrix(Mix mix, bool more_bits, size_t rows, size_t cols, std::mt19937& rng);

// The qwen2 keys of these dimensions, without the tokenizer's.
void add_qwen_header(gguf::GgufWriter& w, uint32_t context_length);
// The tokenizer keys of a model without a real vocabulary: pieces "t0" … "t151935".
void add_placeholder_tokens(gguf::GgufWriter& w);
// Every tensor in file order: the norms and biases written here, each weight matrix through
// `add_matrix(name, cols, rows, more_bits)` (`more_bits`: the ones Q4_K_M keeps in Q6_K).
using MatrixSink =
    std::function<void(const std::string& name, uint32_t cols, uint32_t rows, bool more_bits)>;
void add_qwen_tensors(gguf::GgufWriter& w, const MatrixSink& add_matrix);

struct QwenModelOptions {
    Mix mix = Mix::Q4_K_M;
    uint32_t context_length = 32768;
    // A GGUF file whose tokenizer (tokens, merges, special ids, chat template) the model takes,
    // its token list padded to the full vocabulary with copies of its plain tokens; empty:
    // tokens "t0" … "t151935" without merges or template.
    std::filesystem::path tokenizer_from;
};

// Writes the model to `path`. Errors: "qwen model: <cause>", the writer's.
[[nodiscard]] Result<void> write_qwen_model(const std::filesystem::path& path,
                                            const QwenModelOptions& options);

// The model written to a temporary file, loaded (the mapping keeps the data) and the file
// removed. Errors: those of the writer and of Model::load.
[[nodiscard]] Result<std::unique_ptr<gguf::Model>> qwen_model(const QwenModelOptions& options);

}  // namespace ml::bench
