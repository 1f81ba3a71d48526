#pragma once

#include <memory>
#include <span>
#include <vector>

#include "ml/gguf/matmul.h"
#include "ml/gguf/model.h"
#include "ml/thread_pool.h"
#include "result.h"

namespace ml::gguf {

// Storage of the key-value cache: F16 halves its memory (the reference engine's default).
enum class KvType { F32, F16 };

struct ContextParams {
    // Key-value cache positions to reserve; at least 8192 (or the model's whole context when
    // that is shorter). The cache grows up to the model's context when a prompt needs it.
    size_t n_ctx = 8192;
    size_t n_threads = 8;
    size_t n_batch = 512;  // prompt tokens per forward pass
    KvType kv_type = KvType::F16;
};

// The running state of one token sequence over a model: key-value cache, scratch buffers and
// threads. Lifetime: the model outlives it. Thread-safety: one thread at a time.
class Context {
public:
    // Errors: "context: <cause>".
    [[nodiscard]] static Result<std::unique_ptr<Context>> create(const Model& model,
                                                                 ContextParams params = {});

    // Runs `tokens` at the next positions. Keeps the logits of the last token, or of every
    // token of this call when `all_logits`.
    // Errors: "decode: <cause>" (token outside the vocabulary, context full).
    [[nodiscard]] Result<void> decode(std::span<const TokenId> tokens, bool all_logits = false);
    // Logits of the last decoded token.
    std::span<const float> logits() const;
    // Logits of token i of the last decode call made with all_logits.
    std::span<const float> logits_at(size_t i) const;

    size_t position() const { return m_position; }
    size_t capacity() const { return m_capacity; }
    // Forgets positions from `n` on, keeping the cache before them.
    void truncate(size_t n) { m_position = std::min(m_position, n); }
    const Model& model() const { return m_model; }

private:
    Context(const Model& model, ContextParams params);
    [[nodiscard]] Result<void> reserve(size_t positions);
    // `logits_out` null: the pass only fills the cache.
    void forward(std::span<const TokenId> tokens, bool all_logits, float* logits_out);
    // Attention of `n` query rows at batch rows first.. (`q` and `out` start at row first).
    void attention(size_t layer, size_t first, size_t n, const float* q, float* out);
    void rope(float* x, size_t n, size_t n_heads) const;

    const Model& m_model;
    ContextParams m_params;
    ThreadPool m_pool;
    MatmulScratch m_scratch;
    size_t m_capacity = 0;
    size_t m_position = 0;
    // Per layer: [position][n_head_kv * head_dim].
    std::vector<std::vector<float>> m_keys, m_values;         // KvType::F32
    std::vector<std::vector<uint16_t>> m_keys16, m_values16;  // KvType::F16
    std::vector<float> m_logits;
    size_t m_logit_rows = 0;
    // RoPE angles per position, cached as cos/sin pairs of rope_dim / 2 values.
    std::vector<float> m_rope_cos, m_rope_sin;
    // Scratch of one forward pass.
    std::vector<float> m_x, m_h, m_q, m_k, m_v, m_attn, m_tmp, m_gate, m_up;
    std::vector<float> m_parts;  // one position's attention, span by span
    size_t m_batch_position = 0;
};

}  // namespace ml::gguf
