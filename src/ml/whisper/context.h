#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ml/whisper/model_file.h"
#include "ml/whisper/vocabulary.h"
#include "result.h"

namespace ml::whisper {

// A weight matrix [n_out rows of n_in] in its stored type, with an optional f32 bias.
struct Linear {
    const TensorView* weight = nullptr;
    std::vector<float> bias;  // empty when the layer has none
    int64_t n_in() const { return weight->ne[0]; }
    int64_t n_out() const { return weight->ne[1]; }
};

struct LayerNorm {
    std::vector<float> weight;
    std::vector<float> bias;
};

struct Attention {
    Linear query, key, value, out;
};

struct EncoderLayer {
    LayerNorm attn_ln;
    Attention attn;
    LayerNorm mlp_ln;
    Linear mlp_in, mlp_out;
};

struct DecoderLayer {
    LayerNorm attn_ln;
    Attention attn;
    LayerNorm cross_ln;
    Attention cross;
    LayerNorm mlp_ln;
    Linear mlp_in, mlp_out;
};

// An F32 matrix whose bytes in the file are not float-aligned, copied once so that products
// can read it in place.
struct AlignedTensor {
    TensorView view;
    std::vector<float> values;
};

// Weights bound by name; matrices point into the model file (or into `aligned`).
struct Weights {
    std::deque<AlignedTensor> aligned;     // stable addresses for the views below
    std::vector<float> encoder_positions;  // [n_audio_ctx][n_audio_state]
    const TensorView* conv1 = nullptr;     // [n_audio_state][n_mels * 3]
    std::vector<float> conv1_bias;
    const TensorView* conv2 = nullptr;  // [n_audio_state][n_audio_state * 3]
    std::vector<float> conv2_bias;
    std::vector<EncoderLayer> encoder;
    LayerNorm encoder_ln;
    std::vector<float> decoder_positions;         // [n_text_ctx][n_text_state]
    const TensorView* token_embedding = nullptr;  // [n_vocab][n_text_state], also the output layer
    std::vector<DecoderLayer> decoder;
    LayerNorm decoder_ln;
};

// One loaded Whisper model: hyper-parameters, filters, vocabulary and weights. Decodes use
// a State of their own, so several run side by side on one Context.
// Lifetime: outlives its States. Thread-safety: immutable after from_file, any thread.
//
//   auto context = TRY(Context::from_file("ggml-base.bin"));
//   auto state = TRY(State::create(*context));
//   TRY(state->full(FullParams{}, samples));
class Context {
public:
    // Errors: those of ModelFile, or "model file: missing tensor <name>" /
    // "model file: tensor <name> has shape ..." when the tensors do not match the header.
    [[nodiscard]] static Result<std::unique_ptr<Context>> from_file(
        const std::filesystem::path& path);
    [[nodiscard]] static Result<std::unique_ptr<Context>> from_model(
        std::unique_ptr<ModelFile> model);

    const Hparams& hparams() const { return m_model->hparams(); }
    const ModelFile& model() const { return *m_model; }
    const Vocabulary& vocabulary() const { return m_vocabulary; }
    const Weights& weights() const { return m_weights; }

private:
    Context() = default;
    Result<void> bind();

    std::unique_ptr<ModelFile> m_model;
    Vocabulary m_vocabulary;
    Weights m_weights;
};

}  // namespace ml::whisper
