// Text decoder: token and position embeddings, causal self-attention over the KV cache,
// cross-attention over the cached encoder keys and values, and the tied output layer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "ml/whisper/detail/kernels.h"
#include "ml/whisper/detail/state_data.h"

namespace ml::whisper::detail {
namespace {

// Activation rows one weight row is read against at once; more go round again.
constexpr int64_t kMaxFusedRows = 16;
// Output rows summed per call of the one-row kernel.
constexpr int64_t kRowBlock = 64;
// Rows whose cross-attention reads a head's keys and values together (a beam of five at once).
constexpr int64_t kCrossRows = 8;

// One matrix of a fused product and its bias (null or empty when it has none).
struct Product {
    const TensorView* w;
    const std::vector<float>* bias;
};

// Products that read the same activations x (`rows` rows of n_in values) run as one loop over
// their output rows, split over the pool; emit(part, r, o, value) gets W[o] · x[r] + bias[o]
// of part `part`. Each weight row is read once for all activation rows (up to kMaxFusedRows
// at a time), and every value is summed alike however the rows are split.
template <size_t N, class Emit>
void project(StateData& s, const std::array<Product, N>& parts, const float* x, int64_t rows,
             const Emit& emit, int64_t chunks_per_thread = 1) {
    const int64_t n_in = parts[0].w->ne[0];
    int64_t total = 0;
    for (const Product& p : parts) total += p.w->ne[1];
    parallel_for(
        *s.pool, total,
        [&](int64_t begin, int64_t end, int) {
            float out[std::max(kRowBlock, kMaxFusedRows)];
            int64_t first = 0;  // the part's first row in [0, total)
            for (size_t part = 0; part < N; ++part) {
                const TensorView& w = *parts[part].w;
                const std::vector<float>* bias = parts[part].bias;
                const int64_t lo = std::max(begin, first) - first;
                const int64_t hi = std::min(end, first + w.ne[1]) - first;
                first += w.ne[1];
                const int64_t row = w.row_size();
                auto bias_of = [&](int64_t o) {
                    return bias && !bias->empty() ? (*bias)[static_cast<size_t>(o)] : 0.0f;
                };
                if (rows == 1) {
                    for (int64_t o0 = lo; o0 < hi; o0 += kRowBlock) {
                        const int64_t count = std::min(kRowBlock, hi - o0);
                        dot_each_row(w.type, w.data + o0 * row, row, count, x, n_in, out);
                        for (int64_t i = 0; i < count; ++i)
                            emit(part, int64_t{0}, o0 + i, out[i] + bias_of(o0 + i));
                    }
                    continue;
                }
                for (int64_t o = lo; o < hi; ++o) {
                    const float b = bias_of(o);
                    for (int64_t r0 = 0; r0 < rows; r0 += kMaxFusedRows) {
                        const int64_t count = std::min(kMaxFusedRows, rows - r0);
                        dot_rows(w.type, w.data + o * row, x + r0 * n_in, n_in, count, n_in, out);
                        for (int64_t r = 0; r < count; ++r) emit(part, r0 + r, o, out[r] + b);
                    }
                }
            }
        },
        n_in * rows, chunks_per_thread);
}

// y[o - first] = W[o] · x + bias[o] for `count` output rows from `first`, one activation row,
// summed as project() sums them.
void linear_rows(const Linear& l, const float* x, int64_t first, int64_t count, float* y) {
    const TensorView& w = *l.weight;
    const int64_t row = w.row_size();
    for (int64_t o0 = 0; o0 < count; o0 += kRowBlock) {
        float out[kRowBlock];
        const int64_t n = std::min(kRowBlock, count - o0);
        dot_each_row(w.type, w.data + (first + o0) * row, row, n, x, w.ne[0], out);
        for (int64_t i = 0; i < n; ++i)
            y[o0 + i] =
                out[i] + (l.bias.empty() ? 0.0f : l.bias[static_cast<size_t>(first + o0 + i)]);
    }
}

// y[r][o] = W[o] · x[r] + bias[o].
void linear(StateData& s, const Linear& l, const float* x, int64_t rows, float* y) {
    const int64_t n_out = l.n_out();
    project(s, std::array{Product{l.weight, &l.bias}}, x, rows,
            [&](size_t, int64_t r, int64_t o, float v) { y[r * n_out + o] = v; });
}

// x[r][o] += W[o] · in[r] + bias[o]: a projection and its residual connection.
void add_linear(StateData& s, const Linear& l, const float* in, int64_t rows, float* x) {
    const int64_t n_out = l.n_out();
    project(s, std::array{Product{l.weight, &l.bias}}, in, rows,
            [&](size_t, int64_t r, int64_t o, float v) { x[r * n_out + o] += v; });
}

// Attention of one query over n keys/values with row stride `stride`; out gets d values.
void attend(const float* q, const float* k, const float* v, int64_t n, int64_t stride, int64_t d,
            float scale, float* scores, float* out) {
    // The cached rows lie `stride` apart, a pattern the hardware prefetcher follows poorly:
    // both rows a few keys ahead are requested while this one is summed.
    constexpr int64_t kAhead = 4;
    float max = -INFINITY;
    for (int64_t j = 0; j < n; ++j) {
        if (j + kAhead < n) {
            for (int64_t i = 0; i < d; i += 16) {
                __builtin_prefetch(k + (j + kAhead) * stride + i);
                __builtin_prefetch(v + (j + kAhead) * stride + i);
            }
        }
        scores[j] = dot_f32(q, k + j * stride, d) * scale;
        max = std::max(max, scores[j]);
    }
    float sum = 0.0f;
    for (int64_t j = 0; j < n; ++j) {
        scores[j] = std::exp(scores[j] - max);
        sum += scores[j];
    }
    std::fill(out, out + d, 0.0f);
    const float inv = 1.0f / sum;
    for (int64_t j = 0; j < n; ++j) axpy_f32(scores[j] * inv, v + j * stride, out, d);
}

// scores[j] ← softmax(scale · scores)[j] over n scores.
void softmax_scaled(float* scores, int64_t n, float scale) {
    float max = -INFINITY;
    for (int64_t j = 0; j < n; ++j) {
        scores[j] *= scale;
        max = std::max(max, scores[j]);
    }
    float sum = 0.0f;
    for (int64_t j = 0; j < n; ++j) {
        scores[j] = std::exp(scores[j] - max);
        sum += scores[j];
    }
    const float inv = 1.0f / sum;
    for (int64_t j = 0; j < n; ++j) scores[j] *= inv;
}

// Attention of one query over one head's f16 keys and values, n rows of d values one after
// another.
void attend_f16(const float* q, const uint16_t* k, const uint16_t* v, int64_t n, int64_t d,
                float scale, float* scores, float* out) {
    dot_keys_f16(k, q, n, d, scores);
    softmax_scaled(scores, n, scale);
    weighted_sum_f16(scores, v, n, d, d, out);
}

// The same for `count` queries q[r·stride ..] into out[r·stride ..], each key and value read
// once for all of them; scores holds count × n floats. Every row gets attend_f16's values.
void attend_f16_rows(const float* q, int64_t stride, int64_t count, const uint16_t* k,
                     const uint16_t* v, int64_t n, int64_t d, float scale, float* scores,
                     float* out) {
    dot_keys_f16_rows(k, q, stride, count, n, d, scores, n);
    for (int64_t r = 0; r < count; ++r) softmax_scaled(scores + r * n, n, scale);
    weighted_sum_f16_rows(scores, n, count, v, n, d, d, out, stride);
}

}  // namespace

void ensure_slots(StateData& s, int n_slots) {
    const Hparams& h = s.context.hparams();
    const size_t size = static_cast<size_t>(h.n_text_layer) * h.n_text_ctx * h.n_text_state;
    if (static_cast<int>(s.kv.size()) < n_slots) s.kv.resize(static_cast<size_t>(n_slots));
    for (int i = 0; i < n_slots; ++i) {
        if (s.kv[i].k.size() != size) {
            s.kv[i].k.assign(size, 0.0f);
            s.kv[i].v.assign(size, 0.0f);
        }
    }
}

Result<void> decode(StateData& s, std::span<const int> slots, std::span<const int> tokens,
                    int n_tokens, int n_past, bool all_logits) {
    const Hparams& h = s.context.hparams();
    const Weights& w = s.context.weights();
    const int64_t n_seq = static_cast<int64_t>(slots.size());
    const int64_t n_state = h.n_text_state, n_head = h.n_text_head, d = n_state / n_head;
    const int64_t n_ctx_audio = h.n_audio_ctx;
    if (!s.encoded) return error("decode: no encoded audio");
    if (n_tokens < 1 || static_cast<int64_t>(tokens.size()) != n_seq * n_tokens)
        return error("decode: token count does not match the sequences");
    if (n_past < 0 || n_past + n_tokens > h.n_text_ctx)
        return error(fmt::format("decode: {} positions exceed the text context of {}",
                                 n_past + n_tokens, h.n_text_ctx));
    for (int t : tokens)
        if (t < 0 || t >= h.n_vocab) return error(fmt::format("decode: invalid token {}", t));
    int max_slot = 0;
    for (int slot : slots) max_slot = std::max(max_slot, slot);
    ensure_slots(s, max_slot + 1);

    const int64_t rows = n_seq * n_tokens;
    const size_t size = static_cast<size_t>(rows * n_state);
    DecoderScratch& scratch = s.decoder;
    for (auto* buffer : {&scratch.x, &scratch.hb, &scratch.q, &scratch.att}) buffer->resize(size);
    scratch.mlp.resize(size * 4);
    scratch.scores.resize(s.pool->size());
    auto &x = scratch.x, &hb = scratch.hb, &q = scratch.q, &att = scratch.att;
    auto& mlp = scratch.mlp;

    // x = token_embedding[token] + positional_embedding[position]
    const TensorView& emb = *w.token_embedding;
    for (int64_t r = 0; r < rows; ++r) {
        dequantize(emb.type, emb.row(tokens[static_cast<size_t>(r)]), x.data() + r * n_state,
                   n_state);
        const float* pos = w.decoder_positions.data() + (n_past + r % n_tokens) * n_state;
        for (int64_t i = 0; i < n_state; ++i) x[r * n_state + i] += pos[i];
    }

    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    const size_t layer_kv = static_cast<size_t>(h.n_text_ctx) * n_state;
    auto& scores = scratch.scores;
    for (auto& row : scores)
        row.resize(static_cast<size_t>(
            std::max<int64_t>(std::min(kCrossRows, rows) * n_ctx_audio, h.n_text_ctx)));
    auto& new_k = scratch.new_k;
    auto& new_v = scratch.new_v;
    new_k.resize(static_cast<size_t>(rows));
    new_v.resize(static_cast<size_t>(rows));
    for (size_t l = 0; l < w.decoder.size(); ++l) {
        const DecoderLayer& layer = w.decoder[l];
        // Causal self-attention; new keys and values go straight into each sequence's cache.
        for (int64_t r = 0; r < rows; ++r) {
            KvCache& cache = s.kv[static_cast<size_t>(slots[static_cast<size_t>(r / n_tokens)])];
            const size_t at = l * layer_kv + static_cast<size_t>(n_past + r % n_tokens) * n_state;
            new_k[static_cast<size_t>(r)] = cache.k.data() + at;
            new_v[static_cast<size_t>(r)] = cache.v.data() + at;
        }
        layer_norm(x.data(), rows, n_state, layer.attn_ln, hb.data());
        project(s,
                std::array{Product{layer.attn.query.weight, &layer.attn.query.bias},
                           Product{layer.attn.key.weight, &layer.attn.key.bias},
                           Product{layer.attn.value.weight, &layer.attn.value.bias}},
                hb.data(), rows, [&](size_t part, int64_t r, int64_t o, float v) {
                    if (part == 0)
                        q[static_cast<size_t>(r * n_state + o)] = v;
                    else
                        (part == 1 ? new_k : new_v)[static_cast<size_t>(r)][o] = v;
                });
        parallel_for(
            *s.pool, rows * n_head,
            [&](int64_t begin, int64_t end, int thread) {
                for (int64_t i = begin; i < end; ++i) {
                    const int64_t r = i / n_head, head = i % n_head;
                    const KvCache& cache =
                        s.kv[static_cast<size_t>(slots[static_cast<size_t>(r / n_tokens)])];
                    const int64_t n_keys = n_past + r % n_tokens + 1;
                    attend(q.data() + r * n_state + head * d,
                           cache.k.data() + l * layer_kv + head * d,
                           cache.v.data() + l * layer_kv + head * d, n_keys, n_state, d, scale,
                           scores[static_cast<size_t>(thread)].data(),
                           att.data() + r * n_state + head * d);
                }
            },
            (n_past + n_tokens) * d * 2);
        add_linear(s, layer.attn.out, att.data(), rows, x.data());

        // Cross-attention over the encoder output of this window, one head's keys and values
        // one after another.
        layer_norm(x.data(), rows, n_state, layer.cross_ln, hb.data());
        // One sequence's query is found head by head inside the attention loop (a loop the
        // fewer); several rows share each weight row in a product of their own.
        const bool fused_query = rows == 1;
        if (!fused_query) linear(s, layer.cross.query, hb.data(), rows, q.data());
        const uint16_t* ck = s.cross_k.data() + l * n_ctx_audio * n_state;
        const uint16_t* cv = s.cross_v.data() + l * n_ctx_audio * n_state;
        if (fused_query) {
            parallel_for(
                *s.pool, n_head,
                [&](int64_t begin, int64_t end, int thread) {
                    for (int64_t head = begin; head < end; ++head) {
                        float* qh = q.data() + head * d;
                        linear_rows(layer.cross.query, hb.data(), head * d, d, qh);
                        attend_f16(qh, ck + head * n_ctx_audio * d, cv + head * n_ctx_audio * d,
                                   n_ctx_audio, d, scale,
                                   scores[static_cast<size_t>(thread)].data(),
                                   att.data() + head * d);
                    }
                },
                n_ctx_audio * d * 2 + d * n_state);
        } else {
            // The rows (beams, or a prompt's tokens) in groups that read each head's keys and
            // values once.
            const int64_t groups = (rows + kCrossRows - 1) / kCrossRows;
            parallel_for(
                *s.pool, groups * n_head,
                [&](int64_t begin, int64_t end, int thread) {
                    for (int64_t i = begin; i < end; ++i) {
                        const int64_t r0 = i / n_head * kCrossRows, head = i % n_head;
                        attend_f16_rows(q.data() + r0 * n_state + head * d, n_state,
                                        std::min(kCrossRows, rows - r0),
                                        ck + head * n_ctx_audio * d, cv + head * n_ctx_audio * d,
                                        n_ctx_audio, d, scale,
                                        scores[static_cast<size_t>(thread)].data(),
                                        att.data() + r0 * n_state + head * d);
                    }
                },
                std::min(kCrossRows, rows) * n_ctx_audio * d * 2);
        }
        add_linear(s, layer.cross.out, att.data(), rows, x.data());

        // Feed-forward.
        layer_norm(x.data(), rows, n_state, layer.mlp_ln, hb.data());
        const int64_t n_mlp = layer.mlp_in.n_out();
        project(s, std::array{Product{layer.mlp_in.weight, &layer.mlp_in.bias}}, hb.data(), rows,
                [&](size_t, int64_t r, int64_t o, float v) {
                    float* at = mlp.data() + r * n_mlp + o;
                    *at = v;
                    gelu_inplace(at, 1);
                });
        add_linear(s, layer.mlp_out, mlp.data(), rows, x.data());
    }

    // Output rows: all, or the last of each sequence.
    const int64_t out_rows = all_logits ? rows : n_seq;
    auto& last = scratch.last;
    last.resize(static_cast<size_t>(out_rows * n_state));
    for (int64_t o = 0; o < out_rows; ++o) {
        const int64_t r = all_logits ? o : o * n_tokens + n_tokens - 1;
        std::memcpy(last.data() + o * n_state, x.data() + r * n_state, n_state * sizeof(float));
    }
    layer_norm(last.data(), out_rows, n_state, w.decoder_ln, hb.data());
    const int64_t n_vocab = h.n_vocab;
    s.logits.resize(static_cast<size_t>(out_rows * n_vocab));
    float* logits = s.logits.data();
    // The largest product of a step: several chunks a thread, so that a thread that falls
    // behind leaves its rows to the others.
    project(
        s, std::array{Product{&emb, nullptr}}, hb.data(), out_rows,
        [&](size_t, int64_t r, int64_t o, float v) { logits[r * n_vocab + o] = v; }, 4);
    return {};
}

}  // namespace ml::whisper::detail
