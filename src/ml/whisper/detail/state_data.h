#pragma once

#include <memory>
#include <span>
#include <vector>

#include "ml/whisper/context.h"
#include "ml/whisper/detail/parallel.h"
#include "ml/whisper/mel.h"
#include "result.h"

namespace ml::whisper::detail {

// Self-attention keys and values of one decoded sequence: [n_text_layer][n_text_ctx][n_state].
struct KvCache {
    std::vector<float> k;
    std::vector<float> v;
};

// Activations of one decoder call, kept across calls so a decode step allocates nothing once
// the buffers have grown to the largest batch.
struct DecoderScratch {
    std::vector<float> x, hb, q, att, mlp, last;
    std::vector<float*> new_k, new_v;        // per row: where its key and value are cached
    std::vector<std::vector<float>> scores;  // per pool thread: attention weights
};

// Activations of one encoder call, kept across calls: a window's are tens of megabytes, which
// fresh allocations would fault in and zero on the calling thread for every window.
struct EncoderScratch {
    std::vector<float> x0, cols, y1, x, hbuf, q, k, v, att, proj, mlp;
    std::vector<std::vector<float>> scores;       // per pool thread: attention weights
    std::vector<float> key_panels, value_panels;  // per head: the AVX-512 products' panels
};

// Buffers of one decoding state. Thread-safety: one decode at a time.
struct StateData {
    explicit StateData(const Context& c) : context(c) {}

    const Context& context;
    std::unique_ptr<ml::ThreadPool> pool;
    Mel mel;
    bool encoded = false;
    std::vector<uint16_t> cross_k;  // f16 [n_text_layer][n_head][n_audio_ctx][n_state / n_head]
    std::vector<uint16_t> cross_v;
    std::vector<KvCache> kv;    // one per sequence slot
    std::vector<float> logits;  // [rows][n_vocab]
    std::vector<float> weight_scratch;
    EncoderScratch encoder;
    DecoderScratch decoder;
};

void ensure_pool(StateData& state, int n_threads);
void ensure_slots(StateData& state, int n_slots);

// Runs the encoder on mel frames [offset, offset + 2·n_audio_ctx) and fills the
// cross-attention keys and values of every decoder layer.
Result<void> encode(StateData& state, int offset);

// Runs the decoder for sequences in kv slots `slots`, each with `n_tokens` new tokens
// (tokens[s * n_tokens + t]) after `n_past` cached positions. Leaves logits for every row
// when `all_logits`, else for the last row of each sequence.
// Errors: "decode: ..." when the context length would be exceeded or a token is invalid.
Result<void> decode(StateData& state, std::span<const int> slots, std::span<const int> tokens,
                    int n_tokens, int n_past, bool all_logits);

// Shared numeric helpers.
void layer_norm(const float* x, int64_t rows, int64_t n, const LayerNorm& ln, float* out);
void gelu_inplace(float* x, int64_t n);

}  // namespace ml::whisper::detail
