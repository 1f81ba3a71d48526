#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ml/gguf/chat_template.h"
#include "ml/gguf/gguf_file.h"
#include "ml/gguf/tokenizer.h"
#include "result.h"

namespace ml::gguf {

enum class Architecture { Llama, Qwen2 };

// Hyper-parameters read from `<architecture>.*` metadata.
struct Hyperparameters {
    Architecture architecture = Architecture::Llama;
    size_t n_vocab = 0;
    size_t n_embd = 0;
    size_t n_layer = 0;
    size_t n_ff = 0;
    size_t n_head = 0;
    size_t n_head_kv = 0;
    size_t head_dim = 0;
    size_t rope_dim = 0;
    size_t n_ctx_train = 0;
    float rope_freq_base = 10000.0f;
    // RoPE scaling: 1 / factor for "linear" and "yarn"; YaRN also uses the original context.
    float rope_freq_scale = 1.0f;
    bool rope_yarn = false;
    size_t rope_original_ctx = 0;
    float rope_attn_factor = 1.0f;
    bool rope_neox = false;  // pairs (i, i + d/2) instead of (2i, 2i + 1)
    float rms_eps = 1e-5f;
};

// A weight matrix stored in the mapped file: `rows` rows of `cols` values.
struct Weight {
    TensorType type = TensorType::F32;
    const uint8_t* data = nullptr;
    size_t cols = 0;
    size_t rows = 0;
    size_t row_bytes = 0;
    const uint8_t* row(size_t r) const { return data + r * row_bytes; }
};

struct LayerWeights {
    std::vector<float> attn_norm, ffn_norm;
    std::vector<float> bq, bk, bv;  // empty without attention biases
    Weight wq, wk, wv, wo, w_gate, w_up, w_down;
};

// A decoder-only transformer loaded from a GGUF file, with its tokenizer and chat template.
// Weights stay in the memory-mapped file. Lifetime: contexts must not outlive the model.
// Thread-safety: immutable after load; any number of contexts may use it at once.
class Model {
public:
    // Errors: "open gguf: ...", "read gguf: ...", "tokenizer: ...", "chat template: ...", or
    // "model: <cause>" for an unsupported architecture, a missing tensor or a wrong shape.
    [[nodiscard]] static Result<std::unique_ptr<Model>> load(const std::filesystem::path& path);
    // The same over an already opened file, which the model then owns.
    [[nodiscard]] static Result<std::unique_ptr<Model>> load(std::unique_ptr<GgufFile> file);

    const Hyperparameters& hparams() const { return m_hparams; }
    const Tokenizer& tokenizer() const { return *m_tokenizer; }
    // Empty when the file has no chat template.
    const ChatTemplate* chat_template() const { return m_template ? &*m_template : nullptr; }
    const GgufFile& file() const { return *m_file; }
    // Bytes of all weights, the traffic of one generated token.
    size_t weight_bytes() const { return m_weight_bytes; }

    // Renders the chat template over `messages` with the generation prompt and tokenizes it
    // with special tokens parsed; BOS is added only when the rendering does not begin with it.
    // Errors: "chat template: ..." (also when the model has none).
    [[nodiscard]] Result<std::vector<TokenId>> chat_prompt(
        std::span<const ChatMessage> messages) const;

    const Weight& token_embd() const { return m_token_embd; }
    const Weight& output() const { return m_output; }
    const std::vector<float>& output_norm() const { return m_output_norm; }
    const std::vector<LayerWeights>& layers() const { return m_layers; }

private:
    Model() = default;
    [[nodiscard]] Result<void> read_hparams();
    [[nodiscard]] Result<void> bind_weights();

    std::unique_ptr<GgufFile> m_file;
    Hyperparameters m_hparams;
    std::unique_ptr<Tokenizer> m_tokenizer;
    std::optional<ChatTemplate> m_template;
    Weight m_token_embd, m_output;
    std::vector<float> m_output_norm;
    std::vector<LayerWeights> m_layers;
    size_t m_weight_bytes = 0;
};

}  // namespace ml::gguf
